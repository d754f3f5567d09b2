-- A module that fails in each way a module can: a copy of zovpg.so in
-- @WORK@/failing, with a failing module beside it, answers the functions
-- declared below (zip_state aborts, zip_name makes the host fail the call,
-- fips_name writes past its result, state_name gives a length beyond it,
-- zip_fips gives no answer). Each failure is an ERROR with the host's text
-- and an SQLSTATE of an external routine or a file, never an internal one;
-- the next statement in the same connection answers. This session loads only
-- the copy (a backend cannot load two libraries that define one setting).
SELECT setting || '/zovwufzs' AS installed_library FROM pg_config WHERE name = 'SHAREDIR' \gset
SET zovwufzs.library = :'installed_library';
CREATE SCHEMA failing;
CREATE FUNCTION failing.zip_state(text) RETURNS text
    AS '@WORK@/failing/zovpg', 'zovpg_zip_state_text' LANGUAGE C IMMUTABLE STRICT;
CREATE FUNCTION failing.zip_name(text) RETURNS text
    AS '@WORK@/failing/zovpg', 'zovpg_zip_name_text' LANGUAGE C IMMUTABLE STRICT;
CREATE FUNCTION failing.fips_name(double precision) RETURNS text
    AS '@WORK@/failing/zovpg', 'zovpg_fips_name_number' LANGUAGE C IMMUTABLE STRICT;
CREATE FUNCTION failing.state_name(text) RETURNS text
    AS '@WORK@/failing/zovpg', 'zovpg_state_name_text' LANGUAGE C IMMUTABLE STRICT;
CREATE FUNCTION failing.zip_fips(text) RETURNS integer
    AS '@WORK@/failing/zovpg', 'zovpg_zip_fips_text' LANGUAGE C IMMUTABLE STRICT;
CREATE FUNCTION failing.zov_status(text, text) RETURNS integer
    AS '@WORK@/failing/zovpg', 'zovpg_status_text' LANGUAGE C IMMUTABLE STRICT;

SELECT failing.zip_state('12345');
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT failing.zip_fips('12345') AS next_statement, failing.zov_status('zip_fips', '12345');
SELECT failing.zip_name('12345');
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT failing.zip_fips('12345') AS next_statement;
SELECT failing.fips_name(6);
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT failing.zip_fips('12345') AS next_statement;
SELECT failing.state_name('TX');
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT failing.zov_status('zip_state', '12345');
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
-- Many failures in a row, each caught, then an answer.
DO $$
DECLARE failures integer := 0;
BEGIN
    FOR i IN 1..1000 LOOP
        BEGIN
            PERFORM failing.zip_state(i::text);
        EXCEPTION WHEN external_routine_exception THEN
            failures := failures + 1;
        END;
    END LOOP;
    RAISE NOTICE '% failures caught', failures;
END $$;
SELECT failing.zip_fips('12345') AS next_statement;
-- The dump of this database must not need the copy.
DROP SCHEMA failing CASCADE;
