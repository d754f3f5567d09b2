-- The extension's functions with their marks, and the data library it uses
-- by default.
CREATE EXTENSION zovwufzs;
SELECT extversion FROM pg_extension WHERE extname = 'zovwufzs';
SELECT p.oid::regprocedure AS function, p.prorettype::regtype AS result,
       p.provolatile AS volatility, p.proisstrict AS strict, p.proparallel AS parallel
FROM pg_proc p
JOIN pg_depend d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid AND d.deptype = 'e'
JOIN pg_extension e ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid
WHERE e.extname = 'zovwufzs'
ORDER BY p.oid::regprocedure::text;
-- The installed data library: <sharedir>/zovwufzs.
SELECT current_setting('zovwufzs.library') = (SELECT setting FROM pg_config WHERE name = 'SHAREDIR') || '/zovwufzs'
    AS installed_library;
SELECT context FROM pg_settings WHERE name = 'zovwufzs.library';
