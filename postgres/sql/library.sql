-- The military ZIP fallback, the setting zovwufzs.library, and a data
-- library that fails.

-- ZIP codes the range table does not place come from the installed data
-- library's military ZIP data set; 09001 and 34001 the table places.
SELECT zip_state('96577') AS text, zip_name(96598) AS number, zip_fips('96598-0012') AS zip4,
       zip_name_upper('09001') AS table_09001, zip_state(34001) AS table_34001;

-- Only a superuser may change the setting; anyone may call the functions.
CREATE ROLE zov_user;
SET ROLE zov_user;
SET zovwufzs.library = '@WORK@/libraries/other';
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT zip_state('96577') AS user_call;
RESET ROLE;
DROP ROLE zov_user;

-- Refused: a folder without ZOVHELP, a missing folder, a relative path; the
-- setting keeps its value.
SET zovwufzs.library = '@WORK@/libraries/none';
SET zovwufzs.library = '@WORK@/libraries/missing';
SET zovwufzs.library = 'libraries/other';
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT zip_state('96577') AS installed;

-- Another library: its own military ZIPs; the tables answer as before. A
-- STATE that is not a whole number cannot be an integer result.
SET zovwufzs.library = '@WORK@/libraries/other';
SHOW zovwufzs.library;
SELECT zip_state('96577'), zip_name('96577'), zip_fips('96577'), zip_state('96598'), zip_state('12345');
SELECT zip_fips('96598');
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
-- Back to the installed one (an empty value names it as well).
RESET zovwufzs.library;
SELECT zip_state('96577');
SET zovwufzs.library = '';
SELECT zip_state('96577');
-- SET LOCAL ends with its transaction.
BEGIN;
SET LOCAL zovwufzs.library = '@WORK@/libraries/other';
SELECT zip_state('96577') AS local;
COMMIT;
SELECT zip_state('96577') AS after;

-- A library without the military ZIP data set: the tables answer; a ZIP that
-- needs the data set is an ERROR (58030, the host's text), and the next
-- statement in the same connection answers; so does the same ZIP again once
-- the setting names a good library.
SET zovwufzs.library = '@WORK@/libraries/failing';
SELECT zip_state('12345') AS tables_only;
SELECT zip_state('96577');
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT zip_name('02138') AS next_statement;
SELECT zov_status('zip_state', 96598);
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT zip_name('02138') AS next_statement;
-- Raised in a parallel worker, the error reaches the client as it is.
CREATE TABLE military (zip text);
INSERT INTO military SELECT '96577' FROM generate_series(1, 1000);
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET parallel_leader_participation = off;
EXPLAIN (COSTS OFF) SELECT count(zip_state(zip)) FROM military;
SELECT count(zip_state(zip)) FROM military;
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
RESET zovwufzs.library;
SELECT count(zip_state(zip)) AS workers_answer, min(zip_state(zip)) FROM military;
DROP TABLE military;
