-- The SQL functions in the sqlite3 shell. sqlite_shell_test.sh loads the
-- extension first and puts its work folder, which holds the data libraries
-- below, in place of @WORK@; the output must equal shell_cases.expected.
--   @WORK@/other     ZIPMIL: 00001 -> TN "Test Northern", 96577 -> TP "Test Pacific"
--   @WORK@/broken    a ZOVHELP folder without ZIPMIL
--   @WORK@/empty     a folder without ZOVHELP
.nullvalue NULL
.echo on

-- A number function takes INTEGER and REAL, and TEXT or a BLOB that reads as
-- a number; other text is the missing value (120833); NULL gives NULL: no call.
SELECT fips_name(6), fips_name_upper(6.9), fips_name('6'), fips_name(' 6 '), fips_name('6x'), fips_name(x'36'), fips_name(NULL);
SELECT zov_status('fips_name', 6), zov_status('fips_name', 96), zov_status('fips_name', 1e999), zov_status('fips_name', '6x'), zov_status('fips_name', NULL);
-- A text function takes TEXT and BLOB bytes, and a number as its text.
SELECT state_fips('tx'), state_name('tx   '), state_name(x'5458'), state_name(' tx'), state_fips(48), zov_status('state_fips', 48);
-- A ZIP function takes INTEGER and REAL as numbers, TEXT and BLOB as text.
SELECT zip_state('12345-6789'), zip_state('1234567890'), zip_name(501), zip_name(501.7), zip_name('501'), zip_fips(99999), zip_fips(99999.5), zip_state(x'3132333435');

-- Results: no blank fill; codes are INTEGERs.
SELECT length(fips_name(6)), fips_name(11), fips_name(3), fips_state(3), zip_name_upper('20001');
SELECT state_fips('RQ'), typeof(state_fips('RQ')), zip_fips('02138'), typeof(zip_fips('02138'));

-- zov_status: 0, 0x1D801 or 0x1D804, or NULL when no call is made.
SELECT zov_status('zip_state', '12345'), zov_status('ZIP_STATE', ''), zov_status(NULL, 1), zov_status('zip_fips', NULL);
SELECT zov_status('nope', 1);

-- Argument counts.
SELECT zip_state();
SELECT fips_name(6, 7);
SELECT zov_status('zip_state');
SELECT zov_library();

-- ZIPs the tables do not place come from the bundled data library.
SELECT zip_state('96577'), zip_state(96577), zip_fips('96577'), zip_name('96598-0012'), zip_name_upper(96599), zip_state('00001');

-- In a generated column, an index and a view.
CREATE TABLE customers(id INTEGER PRIMARY KEY, zip TEXT, state TEXT AS (zip_state(zip)) STORED, name TEXT AS (zip_name(zip)));
CREATE INDEX customers_by_name ON customers(zip_name_upper(zip));
CREATE VIEW by_state AS SELECT zip_state(zip) AS state, count(*) AS n FROM customers GROUP BY 1;
INSERT INTO customers(zip) VALUES ('12345'), ('90210'), ('96577'), ('ABCDE'), (NULL), ('99501-1234');
SELECT * FROM customers;
SELECT id FROM customers WHERE zip_name_upper(zip) = 'ALASKA';
EXPLAIN QUERY PLAN SELECT id FROM customers WHERE zip_name_upper(zip) = 'ALASKA';
SELECT * FROM by_state ORDER BY state;
PRAGMA integrity_check;
-- zov_library only in SQL run directly.
CREATE VIEW chooser AS SELECT zov_library('@WORK@/other');
SELECT * FROM chooser;
CREATE TABLE chosen(p TEXT, q TEXT AS (zov_library(p)));

-- Another data library, chosen before the first military ZIP of a new
-- connection; a folder that is not a data library is refused.
.open :memory:
.load @EXTENSION@
SELECT zov_library('@WORK@/not-there');
SELECT zov_library('@WORK@/empty');
SELECT zov_library(NULL);
SELECT zip_state('12345');
SELECT zov_library('@WORK@/other');
SELECT zip_state('96577'), zip_fips(96577), zip_name('00001'), zip_state('96598');
SELECT zov_library('@WORK@/other/');
SELECT zov_library('@WORK@/broken');

-- A data set that cannot be opened: an error with the host's text, each time.
.open :memory:
.load @EXTENSION@
SELECT zov_library('@WORK@/broken');
SELECT zip_state('96577');
SELECT zip_state('12345');
SELECT count(zip_state(column1)) FROM (VALUES ('12345'), ('96577'));
SELECT zov_library('@WORK@/other');
SELECT zip_state('96577');
