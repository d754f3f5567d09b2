// zovrun run as a process, as a user runs it: values, CSV files and standard
// input, the options, and every error with its exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "refhost/refhost.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(_WIN32)
constexpr const char* EXE = ".exe";
#else
constexpr const char* EXE = "";
#endif

std::string zovrun_path() { return refhost::executable_directory() + "/zovrun" + EXE; }

class Zovrun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = fs::temp_directory_path() /
                     ("zovrun_test_" + std::to_string(std::time(nullptr)) + "_" + std::to_string(std::rand()));
        fs::create_directories(directory_);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    // A file in the test's folder holding content; its path.
    static std::string file(const std::string& name, const std::string& content) {
        fs::path path = directory_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // A data library whose ZOVHELP/ZIPMIL.csv holds zipmil (none when empty),
    // with the index sidecar naming ZIP when indexed.
    static std::string library(const std::string& name, const std::string& zipmil, bool indexed = false) {
        fs::path root = directory_ / name;
        fs::create_directories(root / "ZOVHELP");
        if (!zipmil.empty()) file(name + "/ZOVHELP/ZIPMIL.csv", zipmil);
        if (indexed) file(name + "/ZOVHELP/ZIPMIL.index", "ZIP\n");
        return root.string();
    }

    // Runs zovrun with arguments, standard input from input, standard output
    // to out_path (a file of the test's folder when empty).
    static Outcome run(const std::vector<std::string>& arguments, const std::string& input = "",
                   const std::string& out_path = "") {
        static int count = 0;
        std::string stem = "run" + std::to_string(++count);
        std::string in = file(stem + ".in", input);
        std::string out = out_path.empty() ? (directory_ / (stem + ".out")).string() : out_path;
        std::string err = (directory_ / (stem + ".err")).string();
        zovtest::Launch launch{zovrun_path(), arguments, in, out, err};
        std::string why;
        Outcome result;
        result.exit = zovtest::run_process(launch, &why);
        EXPECT_EQ(why, "");
        if (out_path.empty()) result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

    static std::string beside(const char* name) { return refhost::executable_directory() + "/" + name; }

    static fs::path directory_;
};

fs::path Zovrun::directory_;

std::string describe(const std::vector<std::string>& arguments) {
    std::string text = "zovrun";
    for (const std::string& argument : arguments) text += " " + argument;
    return text;
}

// ---------------------------------------------------------------- values

TEST_F(Zovrun, PrintsOneLinePerValue) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        // FIPS codes are passed as numbers; a field that is no number as the missing value.
        {{"fips_name", "6", "48", "6.0", " 36 ", "abc", "99"}, "California\nTexas\nCalifornia\nNew York\n\n\n"},
        {{"fips_name_upper", "11"}, "DISTRICT OF COLUMBIA\n"},
        {{"fips_state", "48", "-1"}, "TX\n\n"},
        // Postal codes as text.
        {{"state_fips", "tx", "TX", "zz"}, "48\n48\n\n"},
        {{"state_name", "ny"}, "New York\n"},
        {{"state_name_upper", "ca"}, "CALIFORNIA\n"},
        // ZIP codes as text: five digits, ZIP+4 with or without the hyphen.
        {{"zip_name", "12345", "12345-6789", "123456789", "20001"},
         "New York\nNew York\nNew York\nDistrict of Columbia\n"},
        {{"zip_fips", "99999", "12345"}, "2\n36\n"},
        {{"zip_state", "ABCDE", "1234", "99999-12", "", "501"}, "\n\n\n\n\n"},
        // ZIPs the tables do not place come from the military ZIP data set.
        {{"zip_state", "96577", "96598"}, "AP\nAP\n"},
        {{"zip_name_upper", "96577"}, "ARMED FORCES PACIFIC\n"},
        // ...but 09001 and 34001 the tables place first.
        {{"zip_state", "09001", "34001"}, "NY\nFL\n"},
        // ZIP codes as numbers.
        {{"--numeric", "zip_name", "501", "501.7", "96577", "100000", "abc"},
         "New York\nNew York\nArmed Forces Pacific\n\n\n"},
        // Several functions: one field each.
        {{"zip_fips,zip_state,zip_name", "12345"}, "36,NY,New York\n"},
        // The capacity cuts text results; trailing blanks are trimmed.
        {{"zip_name", "--capacity", "4", "12345"}, "New\n"},
        {{"zip_name", "--capacity=0", "12345"}, "\n"},
        // Statuses in hexadecimal after each result.
        {{"fips_name", "--status", "6", "x", "99"}, "California,0x00000000\n,0x0001D801\n,0x0001D804\n"},
        {{"zip_fips,zip_state", "--status", "x"}, ",0x0001D804,,0x0001D804\n"},
        // After -- everything is a value.
        {{"fips_state", "--", "--status"}, "\n"},
    };
    for (const Case& c : cases) {
        Outcome result = run(c.arguments);
        EXPECT_EQ(result.exit, 0) << describe(c.arguments) << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << describe(c.arguments);
    }
}

TEST_F(Zovrun, SummarisesOnStandardErrorUnlessQuiet) {
    Outcome result = run({"zip_state,zip_fips", "12345", "ABCDE", "96577"});
    const std::regex summary(R"(zovrun: 3 rows, 4 answered, 2 failed, [0-9.]+ seconds\r?\n$)");
    EXPECT_TRUE(std::regex_search(result.err, summary)) << result.err;
    EXPECT_EQ(run({"--quiet", "zip_state", "12345"}).err, "");
}

// ---------------------------------------------------------------- options

// Each row's argument lists give the same output: short and long forms,
// attached values, --name=value, grouped flags, options in any place.
TEST_F(Zovrun, ShortAndLongFormsAreTheSame) {
    const std::string path = file("forms.csv", "id,zip\n1,12345\n2,ABCDE\n");
    struct Case {
        std::vector<std::vector<std::string>> forms;
        std::string out;
    };
    const Case cases[] = {
        {{{"zip_state", "--csv", path, "--column", "zip", "--status", "--quiet"},
          {"zip_state", "-i", path, "-c", "zip", "-s", "-q"},
          {"zip_state", "--csv=" + path, "--column=zip", "-sq"},
          {"-sq", "-c", "2", "zip_state", "-i" + path},
          {"zip_state", "-czip", "--status", "-i", path, "--quiet"}},
         "id,zip,zip_state,zip_state_status\n1,12345,NY,0x00000000\n2,ABCDE,,0x0001D804\n"},
        // -q is an option now, not a value; a negative number is still a value.
        {{{"zip_state", "-q", "12345"}, {"zip_state", "12345", "--quiet"}}, "NY\n"},
        {{{"fips_name", "-1", "-q", "6"}, {"-q", "fips_name", "--", "-1", "6"}}, "\nCalifornia\n"},
        {{{"zip_state", "-tq", "--", "-q"}}, "\n"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& form : c.forms) {
            Outcome result = run(form);
            EXPECT_EQ(result.exit, 0) << describe(form) << "\n" << result.err;
            EXPECT_EQ(result.out, c.out) << describe(form);
            EXPECT_EQ(result.err, "") << describe(form);
        }
    }
    EXPECT_EQ(run({"-V"}).out, run({"--version"}).out);
    EXPECT_EQ(run({"-h"}).out, run({"--help"}).out);
}

TEST_F(Zovrun, UsageErrorsNameTheOption) {
    const std::string good = file("usage.csv", "id,zip\n1,12345\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"zip_state", "-x", "1"}, "unknown option -x"},
        {{"zip_state", "-qx", "1"}, "unknown option -x"},
        {{"zip_state", "--bogus=1", "1"}, "unknown option --bogus"},
        {{"zip_state", "--quiet=yes", "1"}, "--quiet takes no value"},
        {{"zip_state", "-o"}, "--output needs a value"},
        {{"zip_state", "-i", good, "-c", "zip", "-d"}, "--delimiter needs a value"},
        {{"zip_state", "-i", good, "-c", "zip", "-d", "ab"}, "--delimiter needs one character"},
        {{"zip_state", "-i", good, "-c", "zip", "-t", "-d", ";"}, "give --tabs or --delimiter, not both"},
        {{"zip_state", "-i", good, "-n", "-c", "zip"}, "--no-header needs --column as a number"},
        {{"zip_state", "-i", good, "-n", "-c", "0"}, "--no-header needs --column as a number"},
        {{"zip_state", "-n", "1"}, "--no-header is only for --csv"},
        {{"zip_state", "--prefix", "x_", "1"}, "--prefix is only for --csv"},
    };
    for (const Case& c : cases) {
        Outcome result = run(c.arguments);
        EXPECT_EQ(result.exit, 2) << describe(c.arguments) << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(c.arguments) << "\n" << result.err;
        EXPECT_EQ(result.out, "") << describe(c.arguments);
    }
#if !defined(_WIN32)
    Outcome quote = run({"zip_state", "-i", good, "-c", "zip", "-d", "\""});
    EXPECT_EQ(quote.exit, 2);
    EXPECT_NE(quote.err.find("other than a quote"), std::string::npos) << quote.err;
#endif
}

// ---------------------------------------------------------------- CSV

TEST_F(Zovrun, BundledCustomerListGivesTheExpectedFile) {
    std::string source = ZOV_SOURCE_DIR;
    Outcome result = run({"zip_state,zip_name", "--csv", source + "/examples/customers.csv", "--column", "zip"});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, read_file(source + "/examples/customers.expected.csv"));
    EXPECT_NE(result.err.find("zovrun: 26 rows, 42 answered, 10 failed"), std::string::npos) << result.err;
}

// Quoted fields with commas, doubled quotes and line ends, CR LF line ends, a
// byte order mark, a blank line and a last line without its line end: the
// input bytes pass through unchanged, the new columns are appended; the blank
// line of this three-column file stays in place and is counted.
TEST_F(Zovrun, CopiesCsvRecordsExactlyAndAppendsColumns) {
    const std::string input =
        "\xEF\xBB\xBF\"id\",\"ZIP code\",\"note, free text\"\r\n"
        "1,\"12345-6789\",\"a, b\"\r\n"
        "2,96577,\"line one\r\nline two \"\"quoted\"\"\"\r\n"
        "\r\n"
        "3,\"\",plain \"quoted\" text\r\n"
        "4,ABCDE,last";
    const std::string expected =
        "\xEF\xBB\xBF\"id\",\"ZIP code\",\"note, free text\",zip_state,zip_name\r\n"
        "1,\"12345-6789\",\"a, b\",NY,New York\r\n"
        "2,96577,\"line one\r\nline two \"\"quoted\"\"\",AP,Armed Forces Pacific\r\n"
        "\r\n"
        "3,\"\",plain \"quoted\" text,,\r\n"
        "4,ABCDE,last,,\r\n";
    std::string path = file("quoting.csv", input);
    for (const std::string& source : {path, std::string("-")}) {
        Outcome result = run({"zip_state,zip_name", "--csv", source, "--column", "ZIP code"}, input);
        EXPECT_EQ(result.exit, 0) << source << "\n" << result.err;
        EXPECT_EQ(result.out, expected) << source;
        EXPECT_NE(result.err.find("4 rows, 1 blank line kept, 4 answered, 4 failed"), std::string::npos)
            << result.err;
    }
}

TEST_F(Zovrun, CsvStatusColumnsFollowTheirResults) {
    std::string path = file("status.csv", "Zip\n12345\nABCDE\n");
    // The column name matches with case ignored when nothing matches exactly.
    Outcome result = run({"zip_fips,zip_state", "--status", "--csv", path, "--column", "zip"});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out,
              "Zip,zip_fips,zip_fips_status,zip_state,zip_state_status\n"
              "12345,36,0x00000000,NY,0x00000000\n"
              "ABCDE,,0x0001D804,,0x0001D804\n");
}

TEST_F(Zovrun, NumericPassesZipFieldsAsNumbers) {
    std::string path = file("numeric.csv", "zip\n501\n501.7\n96577\nabc\n\n\"\"\n99999\n100000\n-0\n");
    Outcome numeric = run({"zip_fips,zip_state", "--numeric", "--csv", path, "--column", "zip"});
    EXPECT_EQ(numeric.exit, 0) << numeric.err;
    // In this one-column file the blank line is a record with one empty
    // field, as the quoted empty field is.
    EXPECT_EQ(numeric.out,
              "zip,zip_fips,zip_state\n501,36,NY\n501.7,36,NY\n96577,99,AP\nabc,,\n,,\n\"\",,\n99999,2,AK\n"
              "100000,,\n-0,,\n");
    // As text, only 96577 and 99999 have the form of a ZIP code.
    Outcome text = run({"zip_state", "--csv", path, "--column", "zip"});
    EXPECT_EQ(text.out, "zip,zip_state\n501,\n501.7,\n96577,AP\nabc,\n,\n\"\",\n99999,AK\n100000,\n-0,\n");
}

TEST_F(Zovrun, ResultsThatNeedQuotingAreQuoted) {
    std::string root = library("quoted_names", "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n"
                                               "96577,99,\"Pacific, \"\"Fleet\"\"\",XP\n");
    Outcome result = run({"zip_name", "--library", root, "96577"});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, "\"Pacific, \"\"Fleet\"\"\"\n");
}

// The delimiter applies to reading and writing; without a header every line
// is a record and the column is a number, which also works with a header
// (where a name that matches wins).
TEST_F(Zovrun, DelimitersAndHeaderModes) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {{"-d", ";", "-c", "zip"}, "id;zip;note\n1;12345;a,b\n2;\"9;6577\";\"x\"\n",
         "id;zip;note;zip_state\n1;12345;a,b;NY\n2;\"9;6577\";\"x\";\n"},
        {{"--delimiter=|", "-c", "2"}, "id|zip\n1|96577\n", "id|zip|zip_state\n1|96577|AP\n"},
        {{"-t", "-c", "zip"}, "id\tzip\n1\t12345\n", "id\tzip\tzip_state\n1\t12345\tNY\n"},
        {{"-d", "\\t", "-c", "zip"}, "id\tzip\n1\t12345\n", "id\tzip\tzip_state\n1\t12345\tNY\n"},
        // No header: nothing is taken for names, no header is written.
        {{"-n", "-c", "2"}, "1,12345\r\n2,96577\r\n", "1,12345,NY\r\n2,96577,AP\r\n"},
        {{"--no-header", "-t", "-c", "1"}, "12345\t1\n", "12345\t1\tNY\n"},
        // A column number with a header; a header name that is a number wins.
        {{"-c", "1"}, "zip,id\n12345,7\n", "zip,id,zip_state\n12345,7,NY\n"},
        {{"-c", "2"}, "2,zip\n12345,96577\n", "2,zip,zip_state\n12345,96577,NY\n"},
        // The column name with case ignored, when no name matches exactly.
        {{"-c", "ZIP"}, "id,Zip\n1,12345\n", "id,Zip,zip_state\n1,12345,NY\n"},
        {{"-c", "zip"}, "zip,ZIP\n12345,96577\n", "zip,ZIP,zip_state\n12345,96577,NY\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"zip_state", "-i", "-", "-q"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Outcome result = run(arguments, c.input);
        EXPECT_EQ(result.exit, 0) << describe(arguments) << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << describe(arguments);
    }
}

// No record is lost: in a one-column file a blank line is a record with one
// empty field; in a wider one it is kept in place and counted.
TEST_F(Zovrun, BlankLinesAreRecordsInOneColumnAndKeptInWiderFiles) {
    struct Case {
        std::vector<std::string> options;
        std::string input;
        std::string out;
        std::string summary;
    };
    const Case cases[] = {
        {{"-c", "zip"}, "zip\n\n12345\n\n\n96577\n\n", "zip,zip_state,zip_state_status\n,,0x0001D804\n12345,NY,0x00000000\n"
                                                      ",,0x0001D804\n,,0x0001D804\n96577,AP,0x00000000\n,,0x0001D804\n",
         "zovrun: 6 rows, 2 answered, 4 failed"},
        {{"-c", "zip"}, "zip\r\n\r\n12345", "zip,zip_state,zip_state_status\r\n,,0x0001D804\r\n12345,NY,0x00000000\r\n",
         "zovrun: 2 rows, 1 answered, 1 failed"},
        {{"-n", "-c", "1"}, "\n12345\n\n", ",,0x0001D804\n12345,NY,0x00000000\n,,0x0001D804\n",
         "zovrun: 3 rows, 1 answered, 2 failed"},
        {{"-c", "zip"}, "\nid,zip\n1,12345\n\n2,96577\n\r\n",
         "\nid,zip,zip_state,zip_state_status\n1,12345,NY,0x00000000\n\n2,96577,AP,0x00000000\n\r\n",
         "zovrun: 2 rows, 3 blank lines kept, 2 answered, 0 failed"},
        {{"-n", "-c", "2", "-d", ";"}, "\n1;12345\n\n", "\n1;12345;NY;0x00000000\n\n",
         "zovrun: 1 row, 2 blank lines kept, 1 answered, 0 failed"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"zip_state", "-s", "-i", "-"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Outcome result = run(arguments, c.input);
        EXPECT_EQ(result.exit, 0) << describe(arguments) << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << describe(arguments);
        EXPECT_NE(result.err.find(c.summary), std::string::npos) << describe(arguments) << "\n" << result.err;
    }
}

TEST_F(Zovrun, AppendedNamesNeverRepeatAHeaderName) {
    const std::string own_output = "zip,zip_state\n12345,NY\n";
    Outcome refused = run({"zip_state", "-i", "-", "-c", "zip"}, own_output);
    EXPECT_EQ(refused.exit, 4) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("the header already has a column zip_state; give --prefix"), std::string::npos)
        << refused.err;
    // Case ignored, and the status columns count too.
    Outcome status = run({"zip_state", "-s", "-i", "-", "-c", "zip"}, "zip,ZIP_STATE_STATUS\n1,2\n");
    EXPECT_EQ(status.exit, 4) << status.err;

    Outcome prefixed = run({"zip_state,zip_fips", "-s", "--prefix", "new_", "-i", "-", "-c", "zip", "-q"}, own_output);
    EXPECT_EQ(prefixed.exit, 0) << prefixed.err;
    EXPECT_EQ(prefixed.out,
              "zip,zip_state,new_zip_state,new_zip_state_status,new_zip_fips,new_zip_fips_status\n"
              "12345,NY,NY,0x00000000,36,0x00000000\n");
    Outcome clash = run({"zip_state", "--prefix=zip_", "-i", "-", "-c", "zip"}, "zip,zip_zip_state\n1,2\n");
    EXPECT_EQ(clash.exit, 4) << clash.err;
    EXPECT_NE(clash.err.find("give another --prefix"), std::string::npos) << clash.err;
}

TEST_F(Zovrun, StrictFailsAfterWritingEveryRow) {
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        int exit;
        std::string out;
        std::string message;
    };
    const Case cases[] = {
        {{"zip_state", "--strict", "-i", "-", "-c", "zip"}, "zip\n12345\n96577\n", 0, "zip,zip_state\n12345,NY\n96577,AP\n", ""},
        {{"zip_state", "--strict", "-i", "-", "-c", "zip"}, "zip\nABCDE\n12345\n\n", 9,
         "zip,zip_state\nABCDE,\n12345,NY\n,\n", "zovrun: 2 conversions failed (--strict)"},
        {{"zip_state", "--strict", "12345", "x"}, "", 9, "NY\n\n", "zovrun: 1 conversion failed (--strict)"},
        {{"zip_state", "12345", "x"}, "", 0, "NY\n\n", ""},
    };
    for (const Case& c : cases) {
        Outcome result = run(c.arguments, c.input);
        EXPECT_EQ(result.exit, c.exit) << describe(c.arguments) << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << describe(c.arguments);
        EXPECT_EQ(result.err.find("--strict") != std::string::npos, !c.message.empty()) << result.err;
        if (!c.message.empty()) {
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        }
    }
}

// --output replaces its file only when the run succeeds; a failed run leaves
// an existing file as it was, and no file behind.
TEST_F(Zovrun, OutputFileIsReplacedOnlyOnSuccess) {
    const fs::path folder = directory_ / "output";
    fs::create_directories(folder);
    const std::string target = (folder / "out.csv").string();
    auto folder_holds = [&]() {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };
    const std::vector<std::string> only_target = {"out.csv"};

    // A failed run with no file there leaves none.
    struct Failure {
        std::vector<std::string> options;
        std::string input;
        int exit;
    };
    const Failure failures[] = {
        {{"-i", "-", "-c", "zip"}, "zip\n12345\n\"open\n", 3},
        {{"-i", "-", "-c", "zip"}, "zip\n12345\n1,2\n", 3},
        {{"-i", "-", "-c", "zip", "--inject", "registry_add:0:80008029"}, "zip\n12345\n96577\n", 7},
        {{"-i", "-", "-c", "nope"}, "zip\n12345\n", 4},
        {{"96577", "--inject", "registry_add:0:80008029"}, "", 7},
    };
    for (const Failure& f : failures) {
        std::vector<std::string> arguments = {"zip_state", "-o", target};
        arguments.insert(arguments.end(), f.options.begin(), f.options.end());
        Outcome result = run(arguments, f.input);
        EXPECT_EQ(result.exit, f.exit) << describe(arguments) << "\n" << result.err;
        EXPECT_EQ(result.out, "") << describe(arguments);
        EXPECT_TRUE(folder_holds().empty()) << describe(arguments);
    }

    // Success writes the file, and nothing to standard output.
    Outcome written = run({"zip_state", "-i", "-", "-c", "zip", "-o", target}, "zip\n12345\n");
    EXPECT_EQ(written.exit, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(read_file(target), "zip,zip_state\n12345,NY\n");
    EXPECT_EQ(folder_holds(), only_target);

    // A failed run leaves the existing file as it was.
    for (const Failure& f : failures) {
        std::vector<std::string> arguments = {"zip_state", "--output=" + target};
        arguments.insert(arguments.end(), f.options.begin(), f.options.end());
        Outcome result = run(arguments, f.input);
        EXPECT_EQ(result.exit, f.exit) << describe(arguments);
        EXPECT_EQ(read_file(target), "zip,zip_state\n12345,NY\n") << describe(arguments);
        EXPECT_EQ(folder_holds(), only_target) << describe(arguments);
    }
    Outcome said = run({"zip_state", "-o", target, "-i", "-", "-c", "zip"}, "zip\n\"open\n");
    EXPECT_NE(said.err.find(target + " is left as it was"), std::string::npos) << said.err;

    // --strict writes every row and puts the file in place.
    Outcome strict = run({"zip_state", "-o", target, "--strict", "12345", "x"});
    EXPECT_EQ(strict.exit, 9) << strict.err;
    EXPECT_EQ(read_file(target), "NY\n\n");

    // A file the input is read from can be the output.
    const std::string same = (folder / "same.csv").string();
    file("output/same.csv", "zip\n12345\n");
    Outcome in_place = run({"zip_state", "-i", same, "-c", "zip", "-o", same});
    EXPECT_EQ(in_place.exit, 0) << in_place.err;
    EXPECT_EQ(read_file(same), "zip,zip_state\n12345,NY\n");

    // - is standard output; a folder that does not exist is a write error.
    EXPECT_EQ(run({"zip_state", "-o", "-", "12345"}).out, "NY\n");
    Outcome nowhere = run({"zip_state", "-o", (folder / "missing" / "out.csv").string(), "12345"});
    EXPECT_EQ(nowhere.exit, 1) << nowhere.err;
    EXPECT_NE(nowhere.err.find("cannot create a file beside"), std::string::npos) << nowhere.err;
}

// ---------------------------------------------------------------- the data library

TEST_F(Zovrun, MilitaryZipsComeFromTheLibraryGiven) {
    const std::string zipmil = "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n"
                               "96577,97,Test Pacific,TP\n"
                               "96598,98,Test Europe,TE\n";
    struct Case {
        std::string library;
        std::string out;
    };
    const Case cases[] = {
        // The bundled library.
        {refhost::default_library_root(), "99,AP,Armed Forces Pacific\n99,AP,Armed Forces Pacific\n"
                                          "99,AP,Armed Forces Pacific\n36,NY,New York\n"},
        // A library of its own, searched by observation and through the ZIP index.
        {library("plain", zipmil), "97,TP,Test Pacific\n98,TE,Test Europe\n,,\n36,NY,New York\n"},
        {library("indexed", zipmil, true), "97,TP,Test Pacific\n98,TE,Test Europe\n,,\n36,NY,New York\n"},
    };
    for (const Case& c : cases) {
        Outcome result =
            run({"zip_fips,zip_state,zip_name", "--library", c.library, "96577", "96598", "96599", "12345"});
        EXPECT_EQ(result.exit, 0) << c.library << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.library;
    }
}

TEST_F(Zovrun, MissingDataSetIsLoggedAndItsZipsFail) {
    std::string root = library("no_zipmil", "");
    Outcome result = run({"zip_state", "--status", "--library", root, "96577", "12345"});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_EQ(result.out, ",0x0001D804\nNY,0x00000000\n");
    // The module's own message and the host's text reach standard error.
    EXPECT_NE(result.err.find("had the following problem"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("ZIPMIL"), std::string::npos) << result.err;
}

TEST_F(Zovrun, TraceShowsHostServiceCalls) {
    Outcome traced = run({"zip_state", "--trace", "96577"});
    EXPECT_EQ(traced.exit, 0) << traced.err;
    EXPECT_NE(traced.err.find("trace: registry_find("), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("trace: dataset_open("), std::string::npos) << traced.err;
    EXPECT_EQ(run({"zip_state", "96577"}).err.find("trace:"), std::string::npos);
}

// ---------------------------------------------------------------- errors

TEST_F(Zovrun, ErrorsHaveTheirExitCodes) {
    const std::string good = file("good.csv", "id,zip\n1,12345\n");
    const std::string empty = file("empty.csv", "");
    const std::string cased = file("cased.csv", "Zip,id,ZIP\n1,2,3\n");
    const std::string twice = file("twice.csv", "zip,zip,Zip\n1,2,3\n");
    const std::string not_library = file("not_a_library/readme.txt", "no ZOVHELP here");
    const std::string text_module = file("text_module", "not a module");
    struct Case {
        std::vector<std::string> arguments;
        int exit;
        std::string message;  // a part of standard error
    };
    const Case cases[] = {
        {{}, 2, "no function given"},
        {{"nope", "1"}, 2, "unknown function \"nope\""},
        {{"zip_state,,zip_name", "1"}, 2, "unknown function \"\""},
        {{"zip_state"}, 2, "no values given"},
        {{"zip_state", "--bogus", "1"}, 2, "unknown option --bogus"},
        {{"zip_state", "--csv"}, 2, "--csv needs a value"},
        {{"zip_state", "-i"}, 2, "--csv needs a value"},
        {{"zip_state", "--csv", good}, 2, "--csv needs --column"},
        {{"zip_state", "--column", "zip", "1"}, 2, "--column is only for --csv"},
        {{"zip_state", "1", "--csv", good, "--column", "zip"}, 2, "values cannot be given with --csv"},
        {{"zip_state", "--capacity", "-1", "1"}, 2, "--capacity needs a whole number"},
        {{"zip_state", "--capacity", "x", "1"}, 2, "--capacity needs a whole number"},
        {{"zip_state", "--status=yes", "1"}, 2, "--status takes no value"},
        {{"zip_state", "--inject", "registry_add:x", "1"}, 2, "--inject needs SERVICE"},
        {{"zip_state", "--csv", good + ".missing", "--column", "zip"}, 3, "cannot be opened"},
        {{"zip_state", "--csv", empty, "--column", "zip"}, 3, "no header line"},
        {{"zip_state", "--csv", good, "--column", "postcode"}, 4,
         "no column \"postcode\" in the header; its columns are: id, zip"},
        {{"zip_state", "--csv", good, "--column", "3"}, 4, "no column 3: the header has 2 columns"},
        {{"zip_state", "--csv", good, "--no-header", "--column", "3"}, 4, "no column 3: the first record has 2 columns"},
        {{"zip_state", "--csv", cased, "--column", "zip"}, 4,
         "the column \"zip\" is ambiguous: it matches column 1 (Zip) and column 3 (ZIP) with case ignored"},
        {{"zip_state", "--csv", twice, "--column", "zip"}, 4,
         "the column \"zip\" is ambiguous: it matches column 1 (zip) and column 2 (zip)"},
        {{"zip_state", "--module", good + ".missing", "1"}, 5, "cannot load the module"},
        {{"zip_state", "--module", text_module, "1"}, 5, text_module},
        {{"zip_state", "--module", beside(ZOV_NO_EXPORTS_MODULE), "1"}, 5, "does not export mcn_main"},
        {{"zip_state", "--library", not_library + ".missing", "1"}, 6, "is not a folder"},
        {{"zip_state", "--library", fs::path(not_library).parent_path().string(), "1"}, 6, "has no ZOVHELP folder"},
        // A failed host registry during the data set's set-up makes the module abort.
        {{"zip_state", "--inject", "registry_add:0:80008029", "96577"}, 7, "the module aborted with code 1012"},
        {{"zip_state", "--inject", "dataset_open", "--inject", "registry_add:0:80008029", "96577"}, 7,
         "the module aborted with code 1012"},
        {{"fips_name", "--module", beside(ZOV_FAULTY_MODULE), "6"}, 8, "fips_name wrote outside its result"},
        {{"state_name", "--module", beside(ZOV_FAULTY_MODULE), "tx"}, 8,
         "state_name gave result length 205 for capacity 200"},
    };
    for (const Case& c : cases) {
        Outcome result = run(c.arguments);
        EXPECT_EQ(result.exit, c.exit) << describe(c.arguments) << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(c.arguments) << "\n" << result.err;
    }
}

// A failure in the middle of a file: the output holds the complete rows
// before it and no part of the failing one.
TEST_F(Zovrun, FailureMidFileKeepsOnlyTheCompleteRowsBefore) {
    struct Case {
        std::string input;
        std::vector<std::string> options;
        int exit;
        std::string out;
        std::string message;
    };
    const Case cases[] = {
        {"zip\n12345\n96577\n\"unterminated\n", {"--column", "zip"}, 3, "zip,zip_state\n12345,NY\n96577,AP\n",
         ":4: a quoted field is not closed before the end of the file; the output holds the 2 complete rows"},
        {"id,zip\n1,12345\n2\n3,12345\n", {"--column", "zip"}, 3, "id,zip,zip_state\n1,12345,NY\n",
         ":3: 1 field where the header has 2; the output holds the 1 complete row"},
        {"id,zip\n1,12345\n2,\"123\"45\n", {"--column", "zip"}, 3, "id,zip,zip_state\n1,12345,NY\n",
         ":3: a closing quote is followed by more text"},
        {"zip\n12345\n96577\n", {"--column", "zip", "--inject", "registry_add:0:80008029"}, 7, "zip,zip_state\n12345,NY\n",
         "the module aborted with code 1012 at <stdin>:3; the output holds the 1 complete row"},
        // Bare CR line ends count as lines, inside quoted fields too.
        {"zip\r12345\r\"a\rb\"\r\"x\"y\r", {"--column", "zip"}, 3, "zip,zip_state\r12345,NY\r\"a\rb\",\r",
         ":5: a closing quote is followed by more text"},
        {"zip\r\"a\r\r\r\"\r1,2\r", {"--column", "zip"}, 3, "zip,zip_state\r\"a\r\r\r\",\r",
         ":6: 2 fields where the header has 1; the output holds the 1 complete row"},
        {"1,2\r\r3\r", {"-n", "--column", "2"}, 3, "1,2,\r\r", ":3: 1 field where the first record has 2"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"zip_state", "--csv", "-"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Outcome result = run(arguments, c.input);
        EXPECT_EQ(result.exit, c.exit) << c.input << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.input;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.input << "\n" << result.err;
    }
}

TEST_F(Zovrun, WriteErrorExitsWithOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "no full device to write to on Windows";
#else
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Outcome result = run({"zip_state", "12345"}, "", "/dev/full");
    EXPECT_EQ(result.exit, 1) << result.err;
    EXPECT_NE(result.err.find("cannot write the output"), std::string::npos) << result.err;
#endif
}

// A reader that goes away (| head) ends the run quietly with the write
// error's code, not by SIGPIPE.
TEST_F(Zovrun, ReaderGoingAwayEndsQuietlyWithOne) {
#if defined(_WIN32)
    GTEST_SKIP() << "no SIGPIPE on Windows";
#else
    std::string rows = "zip\n";
    for (int i = 0; i < 20000; ++i) rows += "12345\n96577\n";
    const std::string input = file("many.csv", rows);
    const std::string err = (directory_ / "pipe.err").string();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"zip_state,zip_name", "-i", input, "-c", "zip"},
          std::vector<std::string>{"zip_state", "-i", input, "-c", "zip", "-o", "-"}}) {
        // As `zovrun ... | head -c 10`: ten bytes read, then the pipe closed.
        int pipe_ends[2];
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        zovtest::Launch launch{zovrun_path(), arguments, "", "", err};
        launch.output_fd = pipe_ends[1];
        zovtest::Process process;
        std::string why;
        const bool started = process.start(launch, &why);
        ::close(pipe_ends[1]);
        ASSERT_TRUE(started) << why;
        char head[10];
        size_t got = 0;
        for (ssize_t n; got < sizeof head && (n = ::read(pipe_ends[0], head + got, sizeof head - got)) > 0;) {
            got += static_cast<size_t>(n);
        }
        ::close(pipe_ends[0]);
        EXPECT_EQ(got, sizeof head);
        EXPECT_EQ(process.wait(), 1) << describe(arguments);
        EXPECT_EQ(read_file(err), "") << describe(arguments);
    }
#endif
}

// ---------------------------------------------------------------- version and help

TEST_F(Zovrun, VersionShowsTheModulesRecords) {
    Outcome result = run({"--version"});
    EXPECT_EQ(result.exit, 0) << result.err;
    const char* lines[] = {
        R"(module +zovwufzs\n)",
        R"(release +\d\.\d\d\n)",
        R"(maintenance level +\d\.\d\d\S{12}\n)",
        R"(build date +[A-Z][a-z]{2} [ \d]\d \d{4}\n)",
        R"(build time +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC \(\d+\)\n)",
        R"(platform tag +\S{5}\n)",
        R"(legal notice +\S.*\n)",
    };
    for (const char* line : lines) {
        EXPECT_TRUE(std::regex_search(result.out, std::regex(line))) << line << "\n" << result.out;
    }
}

TEST_F(Zovrun, HelpListsUsageAndExitCodes) {
    Outcome result = run({"--help"});
    EXPECT_EQ(result.exit, 0);
    EXPECT_NE(result.out.find("zovrun FUNCTION[,FUNCTION...] [OPTIONS] --csv FILE --column NAME"), std::string::npos);
    for (int code = 0; code <= 9; ++code) {
        EXPECT_NE(result.out.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
    }
    // Every option, in its group.
    for (const char* text : {"Input:", "Output:", "Conversion:", "Module and host:", "Information:",
                             "-i,--csv FILE", "-c,--column", "-n,--no-header", "-d,--delimiter CHAR", "-t,--tabs",
                             "-o,--output FILE", "-s,--status", "--prefix TEXT", "-q,--quiet", "--numeric",
                             "--capacity N", "--strict", "--library DIR", "--module FILE", "--trace", "--inject",
                             "-h,--help", "-V,--version"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
