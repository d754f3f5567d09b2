-- A copy of zovpg.so with no module beside it: each call is an ERROR
-- (58030) with the loader's text, and the backend goes on. This session
-- loads only the copy.
CREATE SCHEMA no_module;
CREATE FUNCTION no_module.zip_state(text) RETURNS text
    AS '@WORK@/no_module/zovpg', 'zovpg_zip_state_text' LANGUAGE C IMMUTABLE STRICT;
SELECT no_module.zip_state('12345');
SELECT :'LAST_ERROR_SQLSTATE' AS sqlstate;
SELECT no_module.zip_state('12345');
SELECT 1 AS next_statement;
DROP SCHEMA no_module CASCADE;
