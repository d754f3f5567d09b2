-- zovwufzs 1.0: the ten functions of the zovwufzs module, and zov_status.
-- Each answers the same for the same argument (with one data library), so
-- all are IMMUTABLE and PARALLEL SAFE; a NULL argument gives NULL without a
-- call (STRICT). An argument that gives no answer gives NULL as well.

\echo Use "CREATE EXTENSION zovwufzs" to load this file. \quit

-- FIPS state codes: a number (integers and numerics reach it by implicit casts).
CREATE FUNCTION fips_name_upper(code double precision) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_fips_name_upper_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION fips_name(code double precision) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_fips_name_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION fips_state(code double precision) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_fips_state_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- Postal codes: a text, passed as its bytes.
CREATE FUNCTION state_fips(postal text) RETURNS integer
    AS 'MODULE_PATHNAME', 'zovpg_state_fips_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION state_name_upper(postal text) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_state_name_upper_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION state_name(postal text) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_state_name_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- ZIP codes: a text ('00501', '12345-6789') or a number (501).
CREATE FUNCTION zip_fips(zip text) RETURNS integer
    AS 'MODULE_PATHNAME', 'zovpg_zip_fips_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zip_fips(zip double precision) RETURNS integer
    AS 'MODULE_PATHNAME', 'zovpg_zip_fips_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zip_name_upper(zip text) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_zip_name_upper_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zip_name_upper(zip double precision) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_zip_name_upper_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zip_name(zip text) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_zip_name_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zip_name(zip double precision) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_zip_name_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zip_state(zip text) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_zip_state_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zip_state(zip double precision) RETURNS text
    AS 'MODULE_PATHNAME', 'zovpg_zip_state_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The status the call function(value) returns: 0 (answered), 120833
-- (0x1D801, a missing number given to a fips_* function) or 120836 (0x1D804,
-- no answer). The function's name may be in any case.
CREATE FUNCTION zov_status(function text, value text) RETURNS integer
    AS 'MODULE_PATHNAME', 'zovpg_status_text'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zov_status(function text, value double precision) RETURNS integer
    AS 'MODULE_PATHNAME', 'zovpg_status_number'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
