-- Every ZIP code 0 to 99999 as text (five digits) and as a number, every
-- FIPS code from -1 to 100 and every pair of ASCII letters: each function's
-- result and status against zovrun's answers for the same arguments
-- (@WORK@/*.csv, written by zovrun --status). Each query lists the arguments
-- where SQL and zovrun differ: none.
CREATE FUNCTION pg_temp.hex(status integer) RETURNS text LANGUAGE sql IMMUTABLE
    AS $$ SELECT '0x' || lpad(upper(to_hex(status)), 8, '0') $$;

CREATE TEMP TABLE zip_answers (
    zip text, zip_fips integer, zip_fips_status text, zip_name_upper text, zip_name_upper_status text,
    zip_name text, zip_name_status text, zip_state text, zip_state_status text);
CREATE TEMP TABLE zip_number_answers (LIKE zip_answers);
COPY zip_answers FROM '@WORK@/zip-text.csv' WITH (FORMAT csv, HEADER true);
COPY zip_number_answers FROM '@WORK@/zip-number.csv' WITH (FORMAT csv, HEADER true);
SELECT (SELECT count(*) FROM zip_answers) AS text_rows, (SELECT count(*) FROM zip_number_answers) AS number_rows,
       (SELECT count(zip_state) FROM zip_answers) AS answered;

SELECT a.zip, zip_fips(a.zip), zip_name_upper(a.zip), zip_name(a.zip), zip_state(a.zip)
FROM zip_answers a
WHERE (zip_fips(a.zip), pg_temp.hex(zov_status('zip_fips', a.zip)),
       zip_name_upper(a.zip), pg_temp.hex(zov_status('zip_name_upper', a.zip)),
       zip_name(a.zip), pg_temp.hex(zov_status('zip_name', a.zip)),
       zip_state(a.zip), pg_temp.hex(zov_status('zip_state', a.zip)))
      IS DISTINCT FROM
      (a.zip_fips, a.zip_fips_status, a.zip_name_upper, a.zip_name_upper_status,
       a.zip_name, a.zip_name_status, a.zip_state, a.zip_state_status)
LIMIT 10;

SELECT n.zip, zip_fips(n.zip::integer), zip_name_upper(n.zip::integer), zip_name(n.zip::integer),
       zip_state(n.zip::integer)
FROM zip_number_answers n
WHERE (zip_fips(n.zip::integer), pg_temp.hex(zov_status('zip_fips', n.zip::integer)),
       zip_name_upper(n.zip::integer), pg_temp.hex(zov_status('zip_name_upper', n.zip::integer)),
       zip_name(n.zip::integer), pg_temp.hex(zov_status('zip_name', n.zip::integer)),
       zip_state(n.zip::integer), pg_temp.hex(zov_status('zip_state', n.zip::integer)))
      IS DISTINCT FROM
      (n.zip_fips, n.zip_fips_status, n.zip_name_upper, n.zip_name_upper_status,
       n.zip_name, n.zip_name_status, n.zip_state, n.zip_state_status)
LIMIT 10;

-- The number and the five-digit text of a ZIP answer alike.
SELECT count(*) AS same_answers
FROM zip_answers a JOIN zip_number_answers n USING (zip)
WHERE (a.zip_fips, a.zip_name_upper, a.zip_name, a.zip_state)
      IS NOT DISTINCT FROM (n.zip_fips, n.zip_name_upper, n.zip_name, n.zip_state);

CREATE TEMP TABLE fips_answers (
    code integer, fips_name_upper text, fips_name_upper_status text, fips_name text, fips_name_status text,
    fips_state text, fips_state_status text);
COPY fips_answers FROM '@WORK@/fips-answers.csv' WITH (FORMAT csv, HEADER true);
SELECT count(*) AS fips_rows, count(fips_name) AS answered FROM fips_answers;
SELECT f.code, fips_name_upper(f.code), fips_name(f.code), fips_state(f.code)
FROM fips_answers f
WHERE (fips_name_upper(f.code), pg_temp.hex(zov_status('fips_name_upper', f.code)),
       fips_name(f.code), pg_temp.hex(zov_status('fips_name', f.code)),
       fips_state(f.code), pg_temp.hex(zov_status('fips_state', f.code)))
      IS DISTINCT FROM
      (f.fips_name_upper, f.fips_name_upper_status, f.fips_name, f.fips_name_status,
       f.fips_state, f.fips_state_status);

CREATE TEMP TABLE postal_answers (
    postal text, state_fips integer, state_fips_status text, state_name_upper text, state_name_upper_status text,
    state_name text, state_name_status text);
COPY postal_answers FROM '@WORK@/postal-answers.csv' WITH (FORMAT csv, HEADER true);
SELECT count(*) AS postal_rows, count(state_name) AS answered FROM postal_answers;
SELECT p.postal, state_fips(p.postal), state_name_upper(p.postal), state_name(p.postal)
FROM postal_answers p
WHERE (state_fips(p.postal), pg_temp.hex(zov_status('state_fips', p.postal)),
       state_name_upper(p.postal), pg_temp.hex(zov_status('state_name_upper', p.postal)),
       state_name(p.postal), pg_temp.hex(zov_status('state_name', p.postal)))
      IS DISTINCT FROM
      (p.state_fips, p.state_fips_status, p.state_name_upper, p.state_name_upper_status,
       p.state_name, p.state_name_status);
