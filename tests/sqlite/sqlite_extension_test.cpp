// The SQLite extension through SQLite's C API: every ZIP code against
// zovrun's answers, the argument and result rules, zov_status, argument
// counts, the data library and its choice, host failures and a failing
// module, two connections in two threads, and the functions in an index, a
// generated column and a view.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "module/function_list.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

// A value as "NULL", "i:48", "r:1.5", "t:NY" or "b:5458" (hexadecimal).
std::string tagged(sqlite3_stmt* statement, int column) {
    // The column's storage class picks the tag, so a test can tell INTEGER 48 from REAL 48.0 and
    // from TEXT '48'; each case reads the value with the matching sqlite3_column_* call.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return "i:" + std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
        char text[40];
        // %.17g prints enough digits that two different doubles never give the same text, so REAL
        // results compare exactly as strings.
        std::snprintf(text, sizeof text, "r:%.17g", sqlite3_column_double(statement, column));
        return text;
    }
    case SQLITE_TEXT:
        // The length comes from sqlite3_column_bytes and not from a NUL search, so a text holding
        // a NUL byte keeps every byte after it; the call comes after sqlite3_column_text so the
        // count is for the UTF-8 form.
        return "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, column)));
    case SQLITE_BLOB: {
        std::string hex = "b:";
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        // Each byte becomes two uppercase hex digits: x'5458' gives "b:5458", and an empty blob
        // gives just "b:".
        for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
            hex += pair;
        }
        return hex;
    }
    // Only SQLITE_NULL is left, so every NULL value becomes the untagged "NULL".
    default: return "NULL";
    }
}

using Rows = std::vector<std::vector<std::string>>;

// A connection with the extension loaded (or the loader's error kept).
class Database {
public:
    // By default the connection is an in-memory database with the extension under test; tests pass
    // another file to reopen a database on disk, or another extension path to load a copy.
    explicit Database(const std::string& extension = ZOV_EXTENSION, const std::string& file = ":memory:") {
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        // This turns on loading through the C API only, which the sqlite3_load_extension call
        // below needs; it does not enable the SQL load_extension() function.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
        char* error = nullptr;
        // A null entry point lets SQLite derive the init function's name from the file name. A
        // failure is kept rather than asserted so tests can check the loader's text, and the
        // connection stays open without the functions.
        if (sqlite3_load_extension(db_, extension.c_str(), nullptr, &error) != SQLITE_OK) {
            load_error_ = error != nullptr ? error : "load failed";
        }
        // The error text has already been copied into load_error_ by this point, and
        // sqlite3_free(nullptr) does nothing when the load succeeded.
        sqlite3_free(error);
    }
    // query always finalizes its statements, so nothing is still open when the connection is
    // closed here.
    ~Database() { sqlite3_close(db_); }
    // Copying is deleted so that two objects never close the same handle.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Empty when the extension loaded.
    const std::string& load_error() const { return load_error_; }

    // The rows of one statement; on an error one row holding "error: " and
    // SQLite's message.
    Rows query(const std::string& sql) {
        Rows rows;
        sqlite3_stmt* statement = nullptr;
        // Only the first statement in sql is prepared; the rest is ignored. A prepare error, such
        // as an unknown function or a wrong argument count, becomes the single error row.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            return {{"error: " + std::string(sqlite3_errmsg(db_))}};
        }
        int rc;
        // Rows are gathered until sqlite3_step stops returning SQLITE_ROW; SQLITE_DONE means the
        // statement finished normally.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            std::vector<std::string>& row = rows.emplace_back();
            // One tagged string is stored for each result column, in column order.
            for (int c = 0; c < sqlite3_column_count(statement); ++c) row.push_back(tagged(statement, c));
        }
        // An error on a later step throws away the rows already read. A statement that fails on
        // its second row therefore yields only the error, which the host-failure test relies on.
        if (rc != SQLITE_DONE) rows = {{"error: " + std::string(sqlite3_errmsg(db_))}};
        // The message is read before finalizing, because finalizing can change what sqlite3_errmsg
        // reports.
        sqlite3_finalize(statement);
        return rows;
    }

    // The first value of a statement's first row ("error: ..." on an error).
    std::string value(const std::string& sql) {
        Rows rows = query(sql);
        // A statement that returns no rows gives "no row", so that case is never confused with a
        // NULL value.
        return rows.empty() || rows[0].empty() ? "no row" : rows[0][0];
    }

    // Runs statements; "" or the error message.
    std::string exec(const std::string& sql) {
        char* error = nullptr;
        std::string text;
        // sqlite3_exec runs every statement separated by semicolons and stops at the first one
        // that fails, so a schema script is applied only up to its first error.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            text = error != nullptr ? error : "failed";
        }
        sqlite3_free(error);
        return text;
    }

private:
    // Owned by this object and closed in the destructor.
    sqlite3* db_ = nullptr;
    // Empty while the load succeeded.
    std::string load_error_;
};

// A temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place, and that needs the writable buffer that
        // std::string::data() gives since C++17.
        std::string pattern = (fs::temp_directory_path() / "zovsql_test_XXXXXX").string();
        // On failure the test is marked failed but goes on, with path_ left as the unreplaced
        // pattern.
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload of remove_all is used so the destructor never throws, even if
        // the folder is already gone.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    // Returns a string because SQLite, file streams and the Launch fields are given strings.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    // Set once in the constructor; the folder is deleted with the object.
    fs::path path_;
};

void write_file(const std::string& path, const std::string& text) {
    // The stream is a temporary that is flushed and closed at the end of this statement. Binary
    // mode writes the text byte for byte, with no newline translation.
    std::ofstream(path, std::ios::binary) << text;
}

// A data library whose military ZIP data set holds csv (with its ZIP index).
class Library : public TempFolder {
public:
    explicit Library(const std::string& csv) {
        // A data library is a folder holding ZOVHELP; the data set is read as ZOVHELP/ZIPMIL.csv,
        // as the host's error text in the failure test shows.
        fs::create_directories(path() / "ZOVHELP");
        write_file(*this / "ZOVHELP/ZIPMIL.csv", csv);
        // The index file names the ZIP column as the key of the data set.
        write_file(*this / "ZOVHELP/ZIPMIL.index", "ZIP\n");
    }
};

// A library that answers 96577 differently from the bundled one.
const char* const OTHER_ZIPMIL =
    "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n"
    "1,61,Test Northern,TN\n"
    "96577,62,Test Pacific,TP\n";

// The text is not escaped, so it must hold no single quote. Callers pass only temporary paths and
// fixed codes.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// zovrun's standard output for the arguments, started directly.
std::string run_zovrun(const std::vector<std::string>& arguments) {
    // The folder holds zovrun's two output files and is deleted on return, after the standard
    // output has been read.
    TempFolder work;
    zovtest::Launch launch{ZOV_ZOVRUN, {"--quiet"}, "", work / "out", work / "err"};
    // The caller's arguments go after --quiet, so the function list and --status come first on
    // zovrun's command line.
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    std::string why;
    // A nonzero exit fails the test, with why giving the reason, but the output is still read and
    // returned.
    EXPECT_EQ(zovtest::run_process(launch, &why), 0) << why;
    // Binary mode keeps the bytes exactly as zovrun wrote them, so they compare exactly with
    // SQLite's text.
    std::ifstream in(work / "out", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// zovrun's lines for values given on its command line, each with an empty
// first field in place of the argument that a CSV row would carry.
std::vector<std::string> value_lines(const std::vector<std::string>& arguments) {
    std::vector<std::string> lines;
    std::istringstream in(run_zovrun(arguments));
    // A line "A,0" becomes ",A,0", so the first result sits in field 1 and its status in field 2,
    // the same places as in CSV-driven output.
    for (std::string line; std::getline(in, line);) lines.push_back("," + line);
    return lines;
}

// getline adds no empty part after a final separator: "a\nb\n" gives two parts. The test of every
// ZIP counts lines this way.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// zovrun's fields for one function, a result and a status (--status), as
// the extension should give them: the answer or NULL, and zov_status.
std::vector<std::string> expected_from_zovrun(const std::string& result, const std::string& status, bool number) {
    // The status is read as hexadecimal: "0" gives 0, and "1D804" gives 120836. Any nonzero status
    // means the extension must return NULL.
    const long value = std::strtol(status.c_str(), nullptr, 16);
    // Only a zero status keeps the answer, tagged "i:" for a number function and "t:" otherwise;
    // so a number result must be written as an integer, e.g. result "48" with status "0" gives
    // {"t:48"} or {"i:48"}.
    std::string answer = value != 0 ? "NULL" : (number ? "i:" : "t:") + result;
    return {answer, "i:" + std::to_string(value)};
}

// Compares rows of (argument, function result, zov_status, ...) with
// zovrun's output lines of (argument, result, status, ...) for functions.
void expect_rows_match_zovrun(const Rows& rows, const std::vector<std::string>& lines,
                              const std::vector<std::pair<std::string, bool>>& functions, const std::string& what) {
    // ASSERT_EQ leaves this void function at once, so the indexing below never runs past the end
    // of the shorter side.
    ASSERT_EQ(rows.size(), lines.size()) << what;
    size_t mismatches = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        // Function f's result is field 1 + 2f and its status field 2 + 2f: for f = 2 these are
        // fields 5 and 6. at() throws if a line is shorter than that.
        std::vector<std::string> fields = split(lines[r], ',');
        std::vector<std::string> expected;
        for (size_t f = 0; f < functions.size(); ++f) {
            for (std::string& cell :
                 expected_from_zovrun(fields.at(1 + 2 * f), fields.at(2 + 2 * f), functions[f].second)) {
                expected.push_back(cell);
            }
        }
        // Column 0 holds the argument, which is not compared; it only labels a failure.
        std::vector<std::string> got(rows[r].begin() + 1, rows[r].end());
        // Every mismatch is counted, but only the first ten are printed, so a wholesale mismatch
        // over 100000 rows stays readable.
        if (got != expected && mismatches++ < 10) {
            std::string g, e;
            for (size_t i = 0; i < got.size(); ++i) g += got[i] + " ";
            for (size_t i = 0; i < expected.size(); ++i) e += expected[i] + " ";
            ADD_FAILURE() << what << " " << rows[r][0] << ": got " << g << "; zovrun: " << e;
        }
    }
    // This fails the test even when the detailed messages were cut off at ten.
    EXPECT_EQ(mismatches, 0u) << what;
}

// The bool is true for a function whose result is a number, and picks the "i:" tag in
// expected_from_zovrun.
const std::vector<std::pair<std::string, bool>> ZIP_FUNCTIONS = {
    {"zip_fips", true}, {"zip_name_upper", false}, {"zip_name", false}, {"zip_state", false}};

// "f(x) , zov_status('f', x)" for each function.
std::string calls_of(const std::vector<std::pair<std::string, bool>>& functions, const std::string& x) {
    std::string sql;
    // calls_of({{"zip_fips", true}}, "t") gives ", zip_fips(t), zov_status('zip_fips', t)"; the
    // leading comma lets it follow a first column, so each row reads argument, result, status,
    // result, status and so on.
    for (const auto& [name, number] : functions) sql += ", " + name + "(" + x + "), zov_status('" + name + "', " + x + ")";
    return sql;
}

// ---------------------------------------------------------------- answers

TEST(SqlExtension, EveryZipAsTextAndAsIntegerAnswersAsZovrun) {
    TempFolder work;
    // The header names the column that --column zip selects.
    std::string csv = "zip\n";
    char zip[8];
    for (int z = 0; z <= 99999; ++z) {
        // "%05d\n" is at most 7 bytes (five digits and a newline), which fits zip[8] with its NUL.
        std::snprintf(zip, sizeof zip, "%05d\n", z);
        csv += zip;
    }
    write_file(work / "zips.csv", csv);
    // The list is reused: the second run only adds --numeric, so both runs see the same CSV and
    // the same functions.
    std::vector<std::string> functions = {"zip_fips,zip_name_upper,zip_name,zip_state", "--status", "--csv",
                                          work / "zips.csv", "--column", "zip"};
    std::vector<std::string> as_text = split(run_zovrun(functions), '\n');
    functions.push_back("--numeric");
    std::vector<std::string> as_number = split(run_zovrun(functions), '\n');
    // One header line plus 100000 result lines; split leaves no empty part after the last newline.
    ASSERT_EQ(as_text.size(), 100001u);
    ASSERT_EQ(as_number.size(), 100001u);
    // The header line is dropped so that line i lines up with SQL row i.
    as_text.erase(as_text.begin());
    as_number.erase(as_number.begin());

    Database db;
    ASSERT_EQ(db.load_error(), "");
    // One query: each ZIP as TEXT and as INTEGER.
    const Rows rows = db.query("WITH RECURSIVE n(z) AS (SELECT 0 UNION ALL SELECT z + 1 FROM n WHERE z < 99999) "
                               "SELECT t" + calls_of(ZIP_FUNCTIONS, "t") + ", z" + calls_of(ZIP_FUNCTIONS, "z") +
                               " FROM (SELECT z, printf('%05d', z) AS t FROM n) ORDER BY z");
    // If the query failed, rows[0][0] holds the error text, which is printed.
    ASSERT_EQ(rows.size(), 100000u) << rows[0][0];
    Rows text_rows, number_rows;
    for (const auto& row : rows) {
        // Columns 0 to 8 are the TEXT block and 9 to 17 the INTEGER block, each in the layout that
        // expect_rows_match_zovrun wants.
        text_rows.emplace_back(row.begin(), row.begin() + 9);
        number_rows.emplace_back(row.begin() + 9, row.end());
    }
    expect_rows_match_zovrun(text_rows, as_text, ZIP_FUNCTIONS, "TEXT");
    expect_rows_match_zovrun(number_rows, as_number, ZIP_FUNCTIONS, "INTEGER");
    // The fallback answered some of them.
    EXPECT_EQ(rows[96577][3], "t:ARMED FORCES PACIFIC");
    EXPECT_EQ(rows[96577][12], "t:ARMED FORCES PACIFIC");
}

TEST(SqlExtension, FipsAndPostalCodesAnswerAsZovrun) {
    Database db;
    ASSERT_EQ(db.load_error(), "");
    // FIPS codes as numbers, with fractions and values out of range.
    std::vector<std::string> codes = {"-1", "-0.5", "0.99", "6.5", "1e12", "1e300"};
    for (int code = 0; code <= 97; ++code) codes.push_back(std::to_string(code));
    std::vector<std::string> arguments = {"fips_name_upper,fips_name,fips_state", "--status"};
    std::string values;
    for (const std::string& code : codes) {
        arguments.push_back(code);
        // Each code becomes one VALUES row, e.g. "(-1),(-0.5)"; rows are expected back in the
        // order given, which is also the order of zovrun's arguments.
        values += std::string(values.empty() ? "" : ",") + "(" + code + ")";
    }
    const std::vector<std::pair<std::string, bool>> fips = {
        {"fips_name_upper", false}, {"fips_name", false}, {"fips_state", false}};
    expect_rows_match_zovrun(db.query("SELECT v" + calls_of(fips, "v") + " FROM (SELECT column1 AS v FROM (VALUES " + values + "))"),
                             value_lines(arguments),
                             fips, "FIPS");

    // Every pair of letters in both cases, and texts that are not codes.
    std::vector<std::string> postal = {"T", "TXX", "TX ", "tx   ", " TX", "A1"};
    // Every pair of uppercase letters, plus the same pair with a lowercase first letter; adding 32
    // gives the ASCII lowercase letter. That makes 1352 codes plus the six odd texts.
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char b = 'A'; b <= 'Z'; ++b) {
            postal.push_back({a, b});
            postal.push_back({static_cast<char>(a + 32), b});
        }
    }
    arguments = {"state_fips,state_name_upper,state_name", "--status"};
    values.clear();
    for (const std::string& code : postal) {
        arguments.push_back(code);
        values += std::string(values.empty() ? "" : ",") + "(" + quoted(code) + ")";
    }
    const std::vector<std::pair<std::string, bool>> state = {
        {"state_fips", true}, {"state_name_upper", false}, {"state_name", false}};
    expect_rows_match_zovrun(db.query("SELECT v" + calls_of(state, "v") + " FROM (SELECT column1 AS v FROM (VALUES " + values + "))"),
                             value_lines(arguments),
                             state, "postal");
}

struct Case {
    // Pasted after SELECT, so it must be a single expression that yields one value.
    const char* sql;       // an expression
    // In tagged form, or "error: " and SQLite's message.
    const char* expected;  // its tagged value
};

TEST(SqlExtension, ArgumentsAreMappedAsTheHostPassesThem) {
    const Case cases[] = {
        // NULL gives NULL and makes no call (zov_status has no status to give).
        {"fips_name(NULL)", "NULL"},
        {"state_fips(NULL)", "NULL"},
        {"zip_state(NULL)", "NULL"},
        {"zov_status('fips_name', NULL)", "NULL"},
        {"zov_status('zip_fips', NULL)", "NULL"},
        // A number function: INTEGER, REAL, and TEXT that reads as a number.
        {"fips_name(6)", "t:California"},
        {"fips_name_upper(6.9)", "t:CALIFORNIA"},
        {"fips_name('6')", "t:California"},
        {"fips_name(' 6 ')", "t:California"},
        {"fips_state('4.8e1')", "t:TX"},
        // ... a BLOB as its bytes; other TEXT is the missing value: no answer.
        {"fips_name('6x')", "NULL"},
        {"fips_name('')", "NULL"},
        {"zov_status('fips_name', '6x')", "i:120833"},
        {"fips_name(x'36')", "t:California"},
        {"zov_status('fips_name', x'36')", "i:0"},
        // Infinity is the host's missing number.
        {"fips_name(1e999)", "NULL"},
        {"zov_status('fips_name', 1e999)", "i:120833"},
        {"zov_status('fips_name', -1e999)", "i:120833"},
        {"zov_status('zip_fips', 1e999)", "i:120836"},
        {"zov_status('fips_name', -1)", "i:120836"},
        // A text function: TEXT and BLOB bytes with their length; a number as
        // SQLite's text for it.
        {"state_name('tx   ')", "t:Texas"},
        {"state_name(' tx')", "NULL"},
        {"state_name('--')", "NULL"},
        {"state_name(x'5458')", "t:Texas"},
        {"state_name(x'545820')", "t:Texas"},
        {"state_name(x'540058')", "NULL"},
        {"state_fips(48)", "NULL"},
        {"zov_status('state_fips', 48)", "i:120836"},
        {"state_fips(x'')", "NULL"},
        {"zov_status('state_fips', x'')", "i:120836"},
        // A ZIP function: INTEGER and REAL as numbers, TEXT and BLOB as text.
        {"zip_name(501)", "t:New York"},
        {"zip_name(501.7)", "t:New York"},
        {"zip_name('501')", "NULL"},
        {"zip_name('00501')", "t:New York"},
        {"zip_fips(99999)", "i:2"},
        {"zip_fips(99999.5)", "NULL"},
        {"zip_fips(-1)", "NULL"},
        {"zip_state('12345-6789')", "t:NY"},
        {"zip_state('1234567890')", "t:NY"},
        {"zip_state('12345 6789')", "NULL"},
        {"zip_state('12345   ')", "t:NY"},
        {"zip_state(x'3132333435')", "t:NY"},
        {"zip_state('')", "NULL"},
        {"zov_status('zip_state', '')", "i:120836"},
        {"zov_status('ZIP_State', '12345')", "i:0"},
        {"zov_status(NULL, 6)", "NULL"},
    };
    Database db;
    ASSERT_EQ(db.load_error(), "");
    // A failure names the expression, since one test checks many cases.
    for (const Case& c : cases) EXPECT_EQ(db.value(std::string("SELECT ") + c.sql), c.expected) << c.sql;
}

TEST(SqlExtension, ResultsHaveNoBlankFillAndNumbersAreIntegers) {
    const Case cases[] = {
        {"fips_name(6)", "t:California"},
        {"length(fips_name(6))", "i:10"},
        {"length(zip_name_upper(99501))", "i:6"},
        {"fips_name(11)", "t:District of Columbia"},
        {"zip_name('20001')", "t:District of Columbia"},
        {"fips_name(3)", "t:Invalid Code"},
        {"fips_state(3)", "t:--"},
        {"fips_state(84)", "t:--"},
        {"state_name_upper('gu')", "t:GUAM"},
        {"state_name('AQ')", "t:American Samoa"},
        {"state_fips('tx')", "i:48"},
        {"typeof(state_fips('RQ'))", "t:integer"},
        {"zip_fips('02138')", "i:25"},
        {"typeof(zip_fips(12345))", "t:integer"},
        {"zip_fips('96577')", "i:99"},
    };
    Database db;
    ASSERT_EQ(db.load_error(), "");
    for (const Case& c : cases) EXPECT_EQ(db.value(std::string("SELECT ") + c.sql), c.expected) << c.sql;
}

TEST(SqlExtension, ZovStatusNamesOnlyTheTenFunctions) {
    Database db;
    ASSERT_EQ(db.load_error(), "");
    EXPECT_EQ(db.value("SELECT zov_status('nope', 6)"),
              "error: zov_status: no function named 'nope'; the functions are fips_name_upper, fips_name, "
              "fips_state, state_fips, state_name_upper, state_name, zip_fips, zip_name_upper, zip_name, zip_state");
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix: a trailing space is not
    // ignored in a function name.
    EXPECT_EQ(db.value("SELECT zov_status('zip_state ', 6)").rfind("error: zov_status: no function named", 0), 0u);
    // zov_status accepts only the ten names, not its own.
    EXPECT_EQ(db.value("SELECT zov_status('zov_status', 6)").rfind("error: zov_status: no function named", 0), 0u);
}

TEST(SqlExtension, WrongArgumentCountsAreErrors) {
    Database db;
    ASSERT_EQ(db.load_error(), "");
    const char* functions[] = {"fips_name_upper", "fips_name", "fips_state", "state_fips", "state_name_upper",
                               "state_name", "zip_fips", "zip_name_upper", "zip_name", "zip_state"};
    for (const char* f : functions) {
        // This is SQLite's own text for a call whose arity matches no registered form, so each
        // function is registered with one argument only.
        const std::string error = "error: wrong number of arguments to function " + std::string(f) + "()";
        EXPECT_EQ(db.value("SELECT " + std::string(f) + "()"), error);
        EXPECT_EQ(db.value("SELECT " + std::string(f) + "('12345', 1)"), error);
    }
    // zov_status takes exactly two arguments, and zov_library (below) exactly one.
    EXPECT_EQ(db.value("SELECT zov_status('zip_state')"), "error: wrong number of arguments to function zov_status()");
    EXPECT_EQ(db.value("SELECT zov_status('zip_state', 1, 2)"),
              "error: wrong number of arguments to function zov_status()");
    EXPECT_EQ(db.value("SELECT zov_library()"), "error: wrong number of arguments to function zov_library()");
    EXPECT_EQ(db.value("SELECT zov_library('a', 'b')"), "error: wrong number of arguments to function zov_library()");
}

// ---------------------------------------------------------------- the data library

TEST(SqlExtension, FallbackThroughTheBundledLibrary) {
    Database db;
    ASSERT_EQ(db.load_error(), "");
    // The bundled library places 96577, 96598 and 96599 through its data set: as TEXT, as INTEGER
    // and with a +4 suffix.
    EXPECT_EQ(db.query("SELECT zip_state('96577'), zip_state(96577), zip_fips('96577'), zip_name(96577), "
                       "zip_name_upper('96598-0012'), zip_state('96599')"),
              (Rows{{"t:AP", "t:AP", "i:99", "t:Armed Forces Pacific", "t:ARMED FORCES PACIFIC", "t:AP"}}));
    // A ZIP neither the tables nor the data set place.
    EXPECT_EQ(db.query("SELECT zip_state('00000'), zov_status('zip_state', 0)"), (Rows{{"NULL", "i:120836"}}));
}

TEST(SqlExtension, FallbackThroughAChosenLibrary) {
    Library other(OTHER_ZIPMIL);
    // The extension reports the canonical path, so the expected text is canonical too (the
    // temporary folder's path may hold a symbolic link).
    const std::string root = fs::canonical(other.path()).string();
    Database db;
    ASSERT_EQ(db.load_error(), "");
    // ZIPs the tables place do not open the data set: the library can still
    // be chosen.
    EXPECT_EQ(db.value("SELECT zip_state('12345')"), "t:NY");
    // The trailing slash is passed in, but the answer is the folder's canonical path without it.
    EXPECT_EQ(db.value("SELECT zov_library(" + quoted(root + "/") + ")"), "t:" + root);
    EXPECT_EQ(db.query("SELECT zip_state('96577'), zip_fips(96577), zip_name('96577'), zip_name_upper('00001'), "
                       "zip_state('96598')"),
              (Rows{{"t:TP", "i:62", "t:Test Pacific", "t:TEST NORTHERN", "NULL"}}));
    // Once it is in use, only the same library can be chosen.
    EXPECT_EQ(db.value("SELECT zov_library(" + quoted(root) + ")"), "t:" + root);
    // String literal concatenation adds /data to the source folder at compile time. The refusal
    // names the library already in use and leaves it unchanged, as the next line checks.
    EXPECT_EQ(db.value("SELECT zov_library(" + quoted(ZOV_SOURCE_DIR "/data") + ")"),
              "error: zov_library: this connection already uses the data library " + root +
                  " (its military ZIP data set is open); choose a library before the first ZIP code that reaches it");
    EXPECT_EQ(db.value("SELECT zip_state('96577')"), "t:TP");
    // Another connection has its own session with the default library.
    Database second;
    // second has chosen no library, so it still uses the default one, whose answer is AP.
    EXPECT_EQ(second.value("SELECT zip_state('96577')"), "t:AP");

    // A relative path is taken from the current folder.
    Database third;
    const fs::path before = fs::current_path();
    // The working folder is changed only for the choice; the chosen path is resolved at once to a
    // full canonical path.
    fs::current_path(other.path());
    EXPECT_EQ(third.value("SELECT zov_library('.')"), "t:" + root);
    // The folder is restored before any ZIP reaches the data set, so the lookup shows that the
    // library kept its resolved path.
    fs::current_path(before);
    EXPECT_EQ(third.value("SELECT zip_state(96577)"), "t:TP");
}

TEST(SqlExtension, ZovLibraryRefusesWhatIsNotADataLibrary) {
    TempFolder empty;
    // ZOVHELP exists here as a plain file, so the check must be for a folder and not just for a
    // name.
    write_file(empty / "ZOVHELP", "a file, not a folder");
    // This path is never created.
    const std::string missing = empty / "missing";
    const Case cases[] = {
        {"zov_library(NULL)", "error: zov_library: give the path of a data library as text"},
        {"zov_library(5)", "error: zov_library: give the path of a data library as text"},
        {"zov_library('')", "error: zov_library: the data library '' is not a folder"},
    };
    Database db;
    ASSERT_EQ(db.load_error(), "");
    for (const Case& c : cases) EXPECT_EQ(db.value(std::string("SELECT ") + c.sql), c.expected) << c.sql;
    EXPECT_EQ(db.value("SELECT zov_library(" + quoted(missing) + ")"),
              "error: zov_library: the data library " + missing + " is not a folder");
    EXPECT_EQ(db.value("SELECT zov_library(" + quoted(empty.path().string()) + ")"),
              "error: zov_library: the data library " + empty.path().string() + " has no ZOVHELP folder");
    // The connection keeps its library.
    EXPECT_EQ(db.value("SELECT zip_state('96577')"), "t:AP");
}

TEST(SqlExtension, ZovLibraryOnlyInSqlRunDirectly) {
    Library other(OTHER_ZIPMIL);
    Database db;
    ASSERT_EQ(db.load_error(), "");
    // Creating the view and the trigger succeeds; the refusal comes only when they run.
    ASSERT_EQ(db.exec("CREATE VIEW chooser AS SELECT zov_library(" + quoted(other.path().string()) + ") AS root;"
                      "CREATE TABLE log(x); CREATE TRIGGER choose AFTER INSERT ON log BEGIN SELECT zov_library(" +
                      quoted(other.path().string()) + "); END;"),
              "");
    // This is SQLite's text for a function registered as SQLITE_DIRECTONLY and reached through a
    // view or trigger.
    EXPECT_EQ(db.value("SELECT root FROM chooser"), "error: unsafe use of zov_library()");
    EXPECT_EQ(db.exec("INSERT INTO log VALUES (1)"), "unsafe use of zov_library()");
    // zov_library is not registered as deterministic, so SQLite rejects it in a generated column
    // when the table is created.
    EXPECT_EQ(db.exec("CREATE TABLE generated(p TEXT, q TEXT AS (zov_library(p)))"),
              "non-deterministic functions prohibited in generated columns");
    EXPECT_EQ(db.exec("CREATE TABLE indexed(p TEXT); CREATE INDEX chosen ON indexed(zov_library(p))"),
              "non-deterministic functions prohibited in index expressions");
    // None of them changed the library.
    EXPECT_EQ(db.value("SELECT zip_state('96577')"), "t:AP");
}

TEST(SqlExtension, AHostFailureIsAnSqlErrorWithTheHostsText) {
    TempFolder broken;
    // Only the ZOVHELP folder is made, so the choice below passes and the failure comes when the
    // data set is first opened.
    fs::create_directories(broken.path() / "ZOVHELP");  // no ZIPMIL in it
    Database db;
    ASSERT_EQ(db.load_error(), "");
    // Only the "t:" tag is checked; the path itself is canonical.
    ASSERT_EQ(db.value("SELECT zov_library(" + quoted(broken.path().string()) + ")").substr(0, 2), "t:");
    // The host's message is passed on inside the SQL error, prefixed with the function's name,
    // with its leading %3z left as it is.
    const std::string failure = "error: zip_state: %3zThe RAVOVOR function had the following problem: "
                                "ERROR: Data set ZOVHELP.ZIPMIL does not exist: no file " +
                                (broken / "ZOVHELP/ZIPMIL.csv") + ".";
    EXPECT_EQ(db.value("SELECT zip_state('96577')"), failure);
    // The connection goes on: the tables answer, and the data set is tried
    // again in a new session.
    EXPECT_EQ(db.value("SELECT zip_state('12345')"), "t:NY");
    EXPECT_EQ(db.value("SELECT zip_state('96577')"), failure);
    // A statement stops at the first failing row.
    EXPECT_EQ(db.value("SELECT count(zip_state(z)) FROM (SELECT column1 AS z FROM (VALUES ('12345'), ('96577'), ('99501')))"), failure);
    // The failed library is not in use: another can be chosen.
    EXPECT_EQ(db.value("SELECT zov_library(" + quoted(ZOV_SOURCE_DIR "/data") + ")").substr(0, 2), "t:");
    EXPECT_EQ(db.value("SELECT zip_state('96577')"), "t:AP");
}

// The extension copied into a folder with another module file beside it.
class CopiedExtension : public TempFolder {
public:
    explicit CopiedExtension(const char* module) {
        // The extension looks for libzovwufzs.so next to its own file, as the message in the
        // load-failure test shows.
        fs::copy_file(ZOV_EXTENSION, *this / "libzovsql.so");
        // A null module copies nothing, so loading fails.
        if (module != nullptr) fs::copy_file(module, *this / "libzovwufzs.so");
    }
    std::string extension() const { return *this / "libzovsql.so"; }
};

TEST(SqlExtension, AFailingModuleGivesSqlErrorsNotACrash) {
    // ZOV_FAILING_MODULE is the failing module built for these tests: zip_state aborts with code
    // 1012, zip_name logs text, fips_name writes one byte past its result, and state_name reports
    // capacity + 5, so 200 becomes 205.
    CopiedExtension copy(ZOV_FAILING_MODULE);
    Database db(copy.extension());
    ASSERT_EQ(db.load_error(), "");
    const Case cases[] = {
        {"zip_state('12345')", "error: zip_state: the module aborted with code 1012: The failing module gives up."},
        {"zov_status('zip_state', '12345')",
         "error: zip_state: the module aborted with code 1012: The failing module gives up."},
        {"zip_name('12345')", "error: zip_name: %3zThe failing module had a problem."},
        {"fips_name(6)", "error: fips_name: the module wrote outside its result"},
        {"state_name('TX')", "error: state_name: the module gave result length 205 for capacity 200"},
        // After each failure the connection starts a new session.
        {"zip_fips('12345')", "NULL"},
        {"zov_status('zip_fips', '12345')", "i:120836"},
    };
    // The second round shows that each failure leaves the connection usable and that a new session
    // fails the same way again, not in a new way.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) EXPECT_EQ(db.value(std::string("SELECT ") + c.sql), c.expected) << c.sql;
    }
}

TEST(SqlExtension, TheDefaultLibraryIsFoundFromTheExtensionsOwnFolder) {
    // An installation elsewhere: bin/ with the extension and the module,
    // share/zovwufzs/ with a data library of its own.
    TempFolder installed;
    fs::create_directories(installed.path() / "bin");
    fs::create_directories(installed.path() / "share/zovwufzs/ZOVHELP");
    // The extension and the module sit together in bin/, and the data library sits in
    // ../share/zovwufzs relative to them.
    fs::copy_file(ZOV_EXTENSION, installed / "bin/libzovsql.so");
    fs::copy_file(ZOV_MODULE, installed / "bin/libzovwufzs.so");
    write_file(installed / "share/zovwufzs/ZOVHELP/ZIPMIL.csv", OTHER_ZIPMIL);
    Database db(installed / "bin/libzovsql.so");
    ASSERT_EQ(db.load_error(), "");
    // TP and Test Northern can only come from OTHER_ZIPMIL, so the default library was taken from
    // the installation, not from the source tree.
    EXPECT_EQ(db.query("SELECT zip_state('96577'), zip_name('00001')"), (Rows{{"t:TP", "t:Test Northern"}}));
}

TEST(SqlExtension, LoadingFailsWithTheLoadersTextWithoutAModule) {
    CopiedExtension copy(nullptr);
    Database db(copy.extension());
    // The init function's error is returned with SQLite's "error during initialization" prefix and
    // gives the full path of the missing module.
    EXPECT_EQ(db.load_error(), "error during initialization: zovsql: cannot load the module: " + (copy / "libzovwufzs.so") +
                                   ": cannot open shared object file: No such file or directory");
    // A failed load registers no functions.
    EXPECT_EQ(db.value("SELECT zip_state('12345')"), "error: no such function: zip_state");
}

// Loaded by a relative path, the extension keeps the module and the library
// beside its own file when the program changes its working folder: a second
// connection in another folder, which holds a failing module and another
// library at the same relative places, still gets the extension's own.
TEST(SqlExtension, ARelativeLoadKeepsItsFolderAfterAChangeOfFolder) {
    TempFolder first;
    TempFolder second;
    for (const TempFolder* folder : {&first, &second}) {
        fs::create_directories(folder->path() / "bin");
        fs::create_directories(folder->path() / "share/zovwufzs/ZOVHELP");
    }
    fs::copy_file(ZOV_EXTENSION, first / "bin/libzovsql.so");
    fs::copy_file(ZOV_MODULE, first / "bin/libzovwufzs.so");
    // The installed ZIPMIL.csv is found in ../share/zovwufzs next to the real module, so the first
    // folder gets a working copy of the bundled data.
    fs::copy_file(fs::path(ZOV_MODULE).parent_path() / "../share/zovwufzs/ZOVHELP/ZIPMIL.csv",
                  first / "share/zovwufzs/ZOVHELP/ZIPMIL.csv");
    // The second folder has the failing module and OTHER_ZIPMIL at the same relative places, so
    // using them would give errors or TP instead of AP.
    fs::copy_file(ZOV_FAILING_MODULE, second / "bin/libzovwufzs.so");
    write_file(second / "share/zovwufzs/ZOVHELP/ZIPMIL.csv", OTHER_ZIPMIL);

    const fs::path before = fs::current_path();
    fs::current_path(first.path());
    {
        // The path is relative and has no suffix; SQLite retries with the platform's shared
        // library suffix, so bin/libzovsql.so inside first is loaded.
        Database one("bin/libzovsql");
        ASSERT_EQ(one.load_error(), "");
        EXPECT_EQ(one.query("SELECT zip_state('12345'), zip_state('96577')"), (Rows{{"t:NY", "t:AP"}}));
        // The working folder now makes bin/ and share/ point into the second folder.
        fs::current_path(second.path());
        Database two(first / "bin/libzovsql.so");
        ASSERT_EQ(two.load_error(), "");
        // NY and AP show that the first folder's module and library are used, not the failing
        // module or TP.
        EXPECT_EQ(two.query("SELECT zip_state('12345'), zip_state('96577')"), (Rows{{"t:NY", "t:AP"}}));
        // The first connection still reaches its data set after the folder change.
        EXPECT_EQ(one.query("SELECT zip_name('96598')"), (Rows{{"t:Armed Forces Pacific"}}));
    }
    // The working folder is process-wide, so it is restored for the tests that follow.
    fs::current_path(before);
}

TEST(SqlExtension, ZovLibraryRefusesAPathHoldingANul) {
    Library other(OTHER_ZIPMIL);
    Database db;
    ASSERT_EQ(db.load_error(), "");
    // The bytes before the NUL name a data library: the whole text does not.
    EXPECT_EQ(db.value("SELECT zov_library(CAST(" + quoted(other.path().string()) + " || x'00' || '/elsewhere' AS TEXT))"),
              "error: zov_library: the path holds a NUL character");
    // The refused choice leaves the default library in place.
    EXPECT_EQ(db.value("SELECT zip_state('96577')"), "t:AP");
}

// With untrusted schemas, the ten functions and zov_status still work in a
// view, a trigger and a generated column (they are innocuous); zov_library
// does not.
TEST(SqlExtension, TheFunctionsWorkInSchemaObjectsWithoutTrustedSchema) {
    TempFolder folder;
    const std::string file = folder / "untrusted.db";
    std::string calls;
    // One call per entry in the shared function list, so the expected string follows that list's
    // order.
    for (const zov::FunctionInfo& f : zov::FUNCTION_LIST) {
        // Each function gets an argument of its own kind: FIPS 48, postal code 'tx' or ZIP 75201,
        // so that every answer concerns Texas.
        const char* argument = f.argument == zov::ArgumentKind::number ? "48"
                               : f.argument == zov::ArgumentKind::text ? "'tx'"
                                                                       : "'75201'";
        calls += std::string(calls.empty() ? "" : " || ',' || ") + f.name + "(" + argument + ")";
    }
    // 'x' is not a ZIP, so the last field is the status for a missing answer.
    calls += " || ',' || zov_status('zip_state', 'x')";
    const std::string expected = "t:TEXAS,Texas,TX,48,TEXAS,Texas,48,TEXAS,Texas,TX,120836";
    {
        Database db(ZOV_EXTENSION, file);
        ASSERT_EQ(db.load_error(), "");
        ASSERT_EQ(db.exec("CREATE VIEW answers AS SELECT " + calls + " AS a;"
                          "CREATE TABLE seen(a TEXT); CREATE TABLE events(x);"
                          "CREATE TRIGGER note AFTER INSERT ON events BEGIN INSERT INTO seen SELECT " + calls + "; END;"
                          "CREATE TABLE made(x, a TEXT AS (" + calls + ") STORED);"),
                  "");
    }
    Database db(ZOV_EXTENSION, file);
    ASSERT_EQ(db.load_error(), "");
    // With trusted_schema off, SQLite runs only functions registered as SQLITE_INNOCUOUS inside
    // schema objects, so the lines below succeed only if the ten functions and zov_status carry
    // that flag.
    ASSERT_EQ(db.exec("PRAGMA trusted_schema=OFF"), "");
    EXPECT_EQ(db.value("PRAGMA trusted_schema"), "i:0");
    EXPECT_EQ(db.value("SELECT a FROM answers"), expected);
    // The trigger and the stored generated column both call every function while writing rows.
    EXPECT_EQ(db.exec("INSERT INTO events VALUES (1); INSERT INTO made(x) VALUES (1)"), "");
    EXPECT_EQ(db.value("SELECT a FROM seen"), expected);
    EXPECT_EQ(db.value("SELECT a FROM made"), expected);
}

// ---------------------------------------------------------------- connections and schema

TEST(SqlExtension, TwoConnectionsInTwoThreadsEachWithItsOwnSession) {
    Library other(OTHER_ZIPMIL);
    const std::string query =
        "SELECT zip_state(z), zip_name(z), zip_fips(z), zov_status('zip_state', z) "
        "FROM (SELECT column1 AS z FROM (VALUES ('96577'), ('12345-6789'), (96577), ('00001'), (99501), ('ABCDE')))";
    const Rows bundled = {{"t:AP", "t:Armed Forces Pacific", "i:99", "i:0"},
                          {"t:NY", "t:New York", "i:36", "i:0"},
                          {"t:AP", "t:Armed Forces Pacific", "i:99", "i:0"},
                          {"NULL", "NULL", "NULL", "i:120836"},
                          {"t:AK", "t:Alaska", "i:2", "i:0"},
                          {"NULL", "NULL", "NULL", "i:120836"}};
    const Rows chosen = {{"t:TP", "t:Test Pacific", "i:62", "i:0"},
                         {"t:NY", "t:New York", "i:36", "i:0"},
                         {"t:TP", "t:Test Pacific", "i:62", "i:0"},
                         {"t:TN", "t:Test Northern", "i:61", "i:0"},
                         {"t:AK", "t:Alaska", "i:2", "i:0"},
                         {"NULL", "NULL", "NULL", "i:120836"}};
    // Many rounds give the two threads time to overlap their calls into the extension.
    constexpr int ROUNDS = 300;
    // A counter that both threads bump and then wait on, so that their query loops start together.
    std::atomic<int> ready{0};
    std::vector<int> mismatches(2, 0);
    std::vector<std::string> first(2);
    auto run = [&](int t) {
        // SQLite's rule that a connection is used by one thread at a time holds, because each
        // thread has its own.
        Database db;  // opened, loaded and used in this thread
        // Thread 1 picks OTHER_ZIPMIL before any ZIP reaches its data set; a refusal counts as a
        // mismatch.
        if (t == 1 && db.value("SELECT zov_library(" + quoted(other.path().string()) + ")").rfind("t:", 0) != 0) {
            // Each thread writes only its own element of mismatches and first, so no lock is
            // needed; join makes the writes visible to the checks.
            ++mismatches[1];
        }
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int round = 0; round < ROUNDS; ++round) {
            Rows rows = db.query(query);
            // The first wrong result is kept by its first cell, which holds the error text if the
            // query failed.
            if (rows != (t == 0 ? bundled : chosen) && mismatches[t]++ == 0) first[t] = rows[0][0];
        }
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(mismatches[0], 0) << first[0];
    EXPECT_EQ(mismatches[1], 0) << first[1];
}

TEST(SqlExtension, InAnIndexAGeneratedColumnAndAView) {
    TempFolder folder;
    const std::string file = folder / "customers.db";
    // Row 4 ('ABCDE') and row 5 (NULL) have no state or name, and '99501-1234' is placed by its
    // first five digits.
    const std::string expected_rows =
        "1 NY New York|2 CA California|3 AP Armed Forces Pacific|4 NULL NULL|5 NULL NULL|6 AK Alaska|";
    auto rows_of = [](Database& db) {
        std::string text;
        for (const auto& row : db.query("SELECT id, state, name FROM customers ORDER BY id")) {
            for (size_t i = 0; i < row.size(); ++i) {
                // substr(2) strips the "t:" or "i:" tag, so the rows read as plain text; NULL is
                // left as it is.
                text += (i == 0 ? "" : " ") + (row[i] == "NULL" ? row[i] : row[i].substr(2));
            }
            text += "|";
        }
        return text;
    };
    {
        Database db(ZOV_EXTENSION, file);
        ASSERT_EQ(db.load_error(), "");
        // state is STORED, so it is computed on insert; name is VIRTUAL, so it is computed on
        // read; the index stores zip_name_upper(zip), which SQLite allows only for a function
        // registered as deterministic.
        ASSERT_EQ(db.exec("CREATE TABLE customers(id INTEGER PRIMARY KEY, zip TEXT,"
                          " state TEXT GENERATED ALWAYS AS (zip_state(zip)) STORED,"
                          " name TEXT AS (zip_name(zip)) VIRTUAL);"
                          "CREATE INDEX customers_by_state_name ON customers(zip_name_upper(zip));"
                          "CREATE VIEW by_state AS SELECT zip_state(zip) AS state, count(*) AS n"
                          " FROM customers GROUP BY 1;"
                          "INSERT INTO customers(zip) VALUES ('12345'), ('90210'), ('96577'), ('ABCDE'), (NULL),"
                          " ('99501-1234');"),
                  "");
        EXPECT_EQ(rows_of(db), expected_rows);
        // EXPLAIN QUERY PLAN gives one row per step, with the description in the last column.
        const Rows plan = db.query("EXPLAIN QUERY PLAN SELECT id FROM customers WHERE zip_name_upper(zip) = 'ALASKA'");
        ASSERT_FALSE(plan.empty());
        EXPECT_NE(plan[0].back().find("USING INDEX customers_by_state_name"), std::string::npos) << plan[0].back();
        EXPECT_EQ(db.query("SELECT id FROM customers WHERE zip_name_upper(zip) = 'ARMED FORCES PACIFIC'"),
                  (Rows{{"i:3"}}));
        // The NULL group sorts first; rows 4 and 5 share it, so n is 2.
        EXPECT_EQ(db.query("SELECT state, n FROM by_state ORDER BY state"),
                  (Rows{{"NULL", "i:2"}, {"t:AK", "i:1"}, {"t:AP", "i:1"}, {"t:CA", "i:1"}, {"t:NY", "i:1"}}));
        // integrity_check also compares the index entries with the expression's current values, so
        // a function answering differently would show up here.
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "t:ok");
    }
    // Another connection reads the index and the generated columns.
    Database db(ZOV_EXTENSION, file);
    ASSERT_EQ(db.load_error(), "");
    // A second connection reads the stored index and columns, computing the virtual column with
    // its own loaded extension.
    EXPECT_EQ(rows_of(db), expected_rows);
    // The update recomputes the stored state and the index entry for row 4, so the lookup below
    // finds it by its new name.
    EXPECT_EQ(db.exec("UPDATE customers SET zip = '96598' WHERE id = 4"), "");
    EXPECT_EQ(db.query("SELECT id FROM customers WHERE zip_name_upper(zip) = 'ARMED FORCES PACIFIC' ORDER BY id"),
              (Rows{{"i:3"}, {"i:4"}}));
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "t:ok");
}

}  // namespace
