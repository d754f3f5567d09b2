-- The functions where PostgreSQL needs IMMUTABLE and PARALLEL SAFE ones: a
-- stored generated column, a CHECK constraint, an expression index the
-- planner uses, a parallel plan. The table stays for the dump and restore
-- (restored.sql).
CREATE TABLE customers (
    id integer PRIMARY KEY,
    zip text NOT NULL,
    state text GENERATED ALWAYS AS (zip_state(zip)) STORED,
    CONSTRAINT placed_zip CHECK (zip_fips(zip) IS NOT NULL));
-- Every ZIP the functions place, as ZIP+4 for the odd ones.
INSERT INTO customers (id, zip)
SELECT z, CASE WHEN z % 2 = 1 THEN lpad(z::text, 5, '0') || '-0001' ELSE lpad(z::text, 5, '0') END
FROM generate_series(0, 99999) AS z
WHERE zip_fips(z) IS NOT NULL;
INSERT INTO customers (id, zip) VALUES (100000, 'ABCDE');
SELECT count(*) AS customers, count(*) FILTER (WHERE state IS DISTINCT FROM zip_state(zip)) AS differing,
       md5(string_agg(id || ':' || state, ',' ORDER BY id)) AS states
FROM customers;
SELECT state, count(*) FROM customers GROUP BY state ORDER BY count(*) DESC, state LIMIT 5;
SELECT id, zip, state FROM customers WHERE state IN ('AA', 'AE', 'AP') ORDER BY id LIMIT 5;
-- The generated column follows an update.
UPDATE customers SET zip = '96577' WHERE id = 2138;
SELECT id, zip, state FROM customers WHERE id = 2138;
UPDATE customers SET zip = '02138' WHERE id = 2138;

-- An index on an expression: the planner uses it for the expression.
CREATE INDEX customers_zip_name ON customers (zip_name(zip));
ANALYZE customers;
EXPLAIN (COSTS OFF) SELECT id FROM customers WHERE zip_name(zip) = 'Armed Forces Pacific';
SELECT count(*) FROM customers WHERE zip_name(zip) = 'Armed Forces Pacific';
SET enable_indexscan = off;
SET enable_bitmapscan = off;
SELECT count(*) AS without_index FROM customers WHERE zip_name(zip) = 'Armed Forces Pacific';
RESET enable_indexscan;
RESET enable_bitmapscan;

-- A parallel plan, forced, whose two workers compute every row: the same
-- answers as the serial plan.
\set grouped 'SELECT count(*) AS groups, md5(string_agg(concat_ws(\'|\', state, fips, name, customers), \',\' ORDER BY state, fips, name)) AS answers FROM (SELECT zip_state(zip) AS state, zip_fips(zip) AS fips, zip_name_upper(zip) AS name, count(*) AS customers FROM customers GROUP BY 1, 2, 3) AS g'
SET max_parallel_workers_per_gather = 0;
:grouped;
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET parallel_leader_participation = off;
SET enable_hashagg = off;
EXPLAIN (COSTS OFF, VERBOSE) :grouped;
CREATE FUNCTION pg_temp.workers_launched(query text) RETURNS SETOF text LANGUAGE plpgsql AS $$
DECLARE line text;
BEGIN
    FOR line IN EXECUTE 'EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) ' || query LOOP
        IF line LIKE '%Workers Launched%' THEN RETURN NEXT btrim(line); END IF;
    END LOOP;
END $$;
SELECT pg_temp.workers_launched(:'grouped');
:grouped;
