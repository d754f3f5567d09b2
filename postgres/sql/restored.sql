-- The database regression after pg_dump and pg_restore: the extension, the
-- generated column (computed again while restoring), the CHECK constraint,
-- the expression index and the view came back with the same answers. Then
-- DROP EXTENSION and CREATE EXTENSION again in one connection.
SELECT extversion FROM pg_extension WHERE extname = 'zovwufzs';
SELECT count(*) AS customers, count(*) FILTER (WHERE state IS DISTINCT FROM zip_state(zip)) AS differing,
       md5(string_agg(id || ':' || state, ',' ORDER BY id)) AS states
FROM customers;
INSERT INTO customers (id, zip) VALUES (100000, 'ABCDE');
EXPLAIN (COSTS OFF) SELECT id FROM customers WHERE zip_name(zip) = 'Armed Forces Pacific';
SELECT pg_get_viewdef('overloads', true);

DROP EXTENSION zovwufzs;
DROP EXTENSION zovwufzs CASCADE;
SELECT zip_state('96577');
CREATE EXTENSION zovwufzs;
SELECT zip_state('96577'), zip_state(501), state_fips('tx');
\d customers
