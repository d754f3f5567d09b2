-- A backend that makes 10 million calls keeps a flat resident size: its
-- private memory (RssAnon) grows by less than 1 MB over a round of 10
-- million calls of every kind: numbers and five-digit texts (answered from
-- the cache), ZIP+4 texts and fractions (which reach the module every time),
-- military ZIPs (through the data set). Two rounds before it bring the
-- server's own memory for such a query to its high-water mark (the second
-- round still grows by about 1 MB without any of the functions).
CREATE FUNCTION pg_temp.private_kb() RETURNS bigint LANGUAGE sql
    AS $$ SELECT (regexp_match(pg_read_file('/proc/self/status'), 'RssAnon:\s+(\d+)'))[1]::bigint $$;
CREATE FUNCTION pg_temp.calls(n integer) RETURNS bigint LANGUAGE sql AS $$
    SELECT count(zip_state(z % 100000)) + count(zip_name(lpad((z % 100000)::text, 5, '0') || '-1234'))
           + count(zip_fips(CASE WHEN z % 2 = 0 THEN '96577' ELSE '96598' END))
           + count(fips_name_upper((z % 97) + 0.5)) + count(state_name(chr(65 + z % 26) || chr(65 + z / 26 % 26)))
    FROM generate_series(1, n / 5) AS z $$;
SELECT pg_temp.calls(10000000) > 0 AS first_round;
SELECT pg_temp.calls(10000000) > 0 AS second_round;
CREATE TEMP TABLE memory AS SELECT pg_temp.private_kb() AS before;
SELECT pg_temp.calls(10000000) > 0 AS measured_round;
SELECT pg_temp.private_kb() - before < 1024 AS flat FROM memory;
