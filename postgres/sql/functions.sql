-- Literal answers, the NULL rules, the result types, what PostgreSQL's
-- overload resolution picks, zov_status, and arguments far out of shape.

-- FIPS codes: assigned, unassigned ("Invalid Code", "--"), a name without a
-- postal code, out of range, fractions (cut off), the special values.
SELECT code, fips_name_upper(code), fips_name(code), fips_state(code)
FROM (VALUES (1::float8), (6), (11), (3), (81), (95), (0), (96), (-1), (6.9), (1e300),
             ('NaN'), ('Infinity'), ('-Infinity')) AS c(code);

-- Postal codes in any case, blanks after them allowed.
SELECT postal, state_fips(postal), state_name_upper(postal), state_name(postal)
FROM (VALUES ('TX'), ('tx'), ('Gu'), ('DC'), ('dc '), ('PR'), ('AQ'), ('GQ'), (' DC'), ('DCX'), (''), ('XX'),
             ('T'), ('48')) AS p(postal);

-- ZIP codes as text: five characters, nine digits, ZIP+4; military codes
-- that the range table places and ones that come from the data library.
SELECT zip, zip_fips(zip), zip_name_upper(zip), zip_name(zip), zip_state(zip)
FROM (VALUES ('00501'), ('02138'), ('12345-6789'), ('123456789'), ('99501'), ('96577'), ('96598'),
             ('96598-0012'), ('09001'), ('34001'), ('12345 '), (' 12345'), ('501'), ('ABCDE'), ('1234'),
             ('00000'), ('99999-12'), ('')) AS z(zip);

-- ZIP codes as numbers: 0 to 99999, a fraction cut off.
SELECT zip, zip_fips(zip), zip_name_upper(zip), zip_name(zip), zip_state(zip)
FROM (VALUES (501::float8), (501.9), (2138), (96577), (96598), (99501), (0), (-1), (99999), (100000),
             ('NaN'), ('Infinity')) AS z(zip);

-- Results: text without the blank fill; state_fips and zip_fips integers.
SELECT pg_typeof(state_fips('TX')) AS state_fips, pg_typeof(zip_fips('02138')) AS zip_fips_text,
       pg_typeof(zip_fips(2138)) AS zip_fips_number, pg_typeof(zip_state(2138)) AS zip_state,
       length(fips_name(6)) AS california, length(fips_state(81)) AS no_postal,
       length(zip_name_upper('02138')) AS massachusetts;

-- NULL gives NULL without a call; so does an argument without an answer,
-- which zov_status tells apart.
SELECT fips_name(NULL) AS fips, state_fips(NULL) AS state, zip_state(NULL::text) AS zip_text,
       zip_state(NULL::float8) AS zip_number, zip_state(NULL) AS zip_unknown,
       zov_status(NULL, 'TX') AS status_no_function, zov_status('zip_state', NULL::text) AS status_text,
       zov_status('zip_state', NULL::float8) AS status_number;
SELECT zip_state('ABCDE') AS no_answer, zov_status('zip_state', 'ABCDE') AS status,
       fips_name(96) AS no_answer, zov_status('fips_name', 96) AS status;

-- Overload resolution. Integers, numerics and reals resolve to the double
-- precision function by an implicit cast; an unknown literal, varchar and
-- char(n) to the text one (char(n) loses its trailing blanks in its cast to
-- text). A view's definition shows what was picked.
CREATE VIEW overloads AS SELECT
    zip_state(501) AS int4, zip_state(501.9) AS numeric, zip_state(501::bigint) AS int8,
    zip_state(501::smallint) AS int2, zip_state(501::real) AS float4,
    zip_state('00501') AS unknown, zip_state('501') AS unknown_short, zip_state('00501'::varchar) AS varchar,
    zip_state('00501'::char(8)) AS bpchar, zip_state(NULL) AS null_literal,
    fips_name(6) AS fips_int4, fips_name(6.5) AS fips_numeric, fips_name('6') AS fips_unknown,
    state_name('tx'::varchar) AS state_varchar,
    zov_status('fips_name', 'six') AS status_unknown, zov_status('fips_name', 6) AS status_int4;
SELECT pg_get_viewdef('overloads', true);
\x on
SELECT * FROM overloads;
\x off
-- No implicit cast leads from integer to text, nor from text to double
-- precision; an unknown literal is read as double precision.
SELECT state_fips(48);
SELECT fips_name('6'::text);
SELECT fips_name('six');

-- zov_status: the function named in any case, each value under the argument
-- rule (a text given to fips_* is read as a number, a number given to
-- state_* is passed as its text).
SELECT f, zov_status(f, 'TX') AS text_tx, zov_status(f, ' 4.8e1 ') AS text_48, zov_status(f, 48) AS number_48,
       zov_status(f, '02138') AS text_02138, zov_status(f, 2138) AS number_2138
FROM (VALUES ('fips_name'), ('FIPS_NAME'), ('state_fips'), ('zip_state'), ('Zip_Fips')) AS s(f);
SELECT zov_status('zip_states', '02138');

-- 100 MB arguments are passed whole: refused by their form, or answered when
-- only blanks follow a ZIP code or a postal code.
SELECT zip_state(repeat('1', 100 * 1024 * 1024)) AS digits,
       state_name(repeat('A', 100 * 1024 * 1024)) AS letters,
       zov_status('zip_name', repeat('0', 100 * 1024 * 1024)) AS status,
       zov_status('fips_name', repeat('9', 100 * 1024 * 1024)) AS fips_status,
       zip_state('12345' || repeat(' ', 100 * 1024 * 1024)) AS zip_blanks,
       state_name('tx' || repeat(' ', 100 * 1024 * 1024)) AS postal_blanks;
