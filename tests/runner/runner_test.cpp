// zovrun run as a process, as a user runs it: values, CSV files and standard
// input, the options, and every error with its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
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
    // to out_path (a file of the test's folder when empty); adjust may change
    // how it is started.
    static Outcome run(const std::vector<std::string>& arguments, const std::string& input = "",
                       const std::string& out_path = "",
                       const std::function<void(zovtest::Launch&)>& adjust = nullptr) {
        static int count = 0;
        std::string stem = "run" + std::to_string(++count);
        std::string in = file(stem + ".in", input);
        std::string out = out_path.empty() ? (directory_ / (stem + ".out")).string() : out_path;
        std::string err = (directory_ / (stem + ".err")).string();
        zovtest::Launch launch{zovrun_path(), arguments, in, out, err};
        if (adjust) adjust(launch);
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

// ---------------------------------------------------------------- output targets

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#if !defined(_WIN32)
struct stat status_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// A character device to give --output: as root, a node of its own in the
// test's folder (major 1: 3 is null, 7 is full), so that a zovrun that
// replaced what it was given could not replace the machine's /dev/null; else
// the machine's, which such a zovrun could not replace. "" when root may not
// make nodes here.
std::string device(const fs::path& folder, const char* name, unsigned minor) {
    if (geteuid() != 0) return std::string("/dev/") + name;
    const fs::path node = folder / name;
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return "";
    return node.string();
}

// nobody's user and group, for files of another user; false when there is
// none.
bool nobody(uid_t* user, gid_t* group) {
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr) return false;
    *user = entry->pw_uid;
    *group = entry->pw_gid;
    return true;
}
#endif

// --output by what its name is: a new name or a regular file is replaced as a
// whole, keeping the file's mode and owner; a link leads to the file it names,
// replaced in its own folder; a folder is refused before the input is read; a
// long name works as it does without --output. Each case has a folder "out" of
// its own, with the target out.csv in it.
TEST_F(Zovrun, OutputTargetsOfEveryKind) {
    const std::string input = "zip\n12345\n";
    const std::string expected = "zip,zip_state\n12345,NY\n";
    const std::string old = "old\n";
    const std::string long_name = std::string(246, 'n') + ".csv";  // 250 bytes, as a file system allows 255
    struct Case {
        const char* kind;
        std::function<bool(const fs::path& folder)> make;  // false: not on this machine
        std::function<void(const fs::path& folder)> check;
        int exit = 0;
        const char* message = "";
    };
    auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    const std::vector<std::string> only_target = {"out.csv"};
    const Case cases[] = {
        {"a new name", [](const fs::path&) { return true; },
         [&](const fs::path& folder) {
             EXPECT_EQ(read_file(folder / "out.csv"), expected);
             EXPECT_EQ(names_in(folder), only_target);
         }},
        {"a regular file",
         [&](const fs::path& folder) {
             write(folder / "out.csv", old);
             fs::permissions(folder / "out.csv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             return true;
         },
         [&](const fs::path& folder) {
             EXPECT_EQ(read_file(folder / "out.csv"), expected);
             EXPECT_EQ(names_in(folder), only_target);
#if !defined(_WIN32)
             EXPECT_EQ(status_of(folder / "out.csv").st_mode & 07777, 0640u);
#endif
         }},
        {"a folder",
         [&](const fs::path& folder) { return fs::create_directory(folder / "out.csv"); },
         [&](const fs::path& folder) {
             EXPECT_TRUE(fs::is_directory(folder / "out.csv"));
             EXPECT_EQ(names_in(folder), only_target);
         },
         1, "out.csv is a folder"},
#if !defined(_WIN32)
        {"a long name",
         [&](const fs::path& folder) {
             write(folder / long_name, old);
             fs::create_symlink(long_name, folder / "out.csv");
             return true;
         },
         [&](const fs::path& folder) {
             EXPECT_EQ(read_file(folder / long_name), expected);
             EXPECT_EQ(names_in(folder), (std::vector<std::string>{long_name, "out.csv"}));
         }},
        {"a read-only file of another user (as root)",
         [&](const fs::path& folder) {
             uid_t user;
             gid_t group;
             if (geteuid() != 0 || !nobody(&user, &group)) return false;
             write(folder / "out.csv", old);
             EXPECT_EQ(::chown((folder / "out.csv").c_str(), user, group), 0);
             EXPECT_EQ(::chmod((folder / "out.csv").c_str(), 0444), 0);
             return true;
         },
         [&](const fs::path& folder) {
             uid_t user;
             gid_t group;
             nobody(&user, &group);
             EXPECT_EQ(read_file(folder / "out.csv"), expected);
             const struct stat status = status_of(folder / "out.csv");
             EXPECT_EQ(status.st_uid, user);
             EXPECT_EQ(status.st_gid, group);
             EXPECT_EQ(status.st_mode & 07777, 0444u);
             EXPECT_EQ(names_in(folder), only_target);
         }},
        {"a file with another hard link",
         [&](const fs::path& folder) {
             write(folder / "out.csv", old);
             fs::create_hard_link(folder / "out.csv", folder / "link.csv");
             return true;
         },
         [&](const fs::path& folder) {
             // Written in place: the two names are still one file.
             EXPECT_EQ(read_file(folder / "out.csv"), expected);
             EXPECT_TRUE(fs::equivalent(folder / "out.csv", folder / "link.csv"));
             EXPECT_EQ(fs::hard_link_count(folder / "out.csv"), 2u);
             EXPECT_EQ(names_in(folder), (std::vector<std::string>{"link.csv", "out.csv"}));
         }},
        {"a link to a file in another folder",
         [&](const fs::path& folder) {
             fs::create_directory(folder / "real");
             write(folder / "real" / "data.csv", old);
             fs::create_symlink("real/data.csv", folder / "out.csv");
             return true;
         },
         [&](const fs::path& folder) {
             EXPECT_TRUE(fs::is_symlink(folder / "out.csv"));
             EXPECT_EQ(read_file(folder / "real" / "data.csv"), expected);
             EXPECT_EQ(names_in(folder), (std::vector<std::string>{"out.csv", "real"}));
             EXPECT_EQ(names_in(folder / "real"), (std::vector<std::string>{"data.csv"}));
         }},
        {"links to a name that does not exist yet",
         [&](const fs::path& folder) {
             fs::create_symlink("middle.csv", folder / "out.csv");
             fs::create_symlink(folder / "made.csv", folder / "middle.csv");
             return true;
         },
         [&](const fs::path& folder) {
             EXPECT_TRUE(fs::is_symlink(folder / "out.csv"));
             EXPECT_EQ(read_file(folder / "made.csv"), expected);
             EXPECT_EQ(names_in(folder), (std::vector<std::string>{"made.csv", "middle.csv", "out.csv"}));
         }},
#endif
    };
    int count = 0;
    for (const Case& c : cases) {
        const fs::path folder = directory_ / "targets" / std::to_string(++count);
        fs::create_directories(folder);
        if (!c.make(folder)) {
            std::printf("skipped: %s\n", c.kind);
            continue;
        }
        // A malformed record after the good one: a run that read its input
        // before refusing the target would exit with 3.
        const std::string given = c.exit == 0 ? input : input + "\"open\n";
        Outcome result = run({"zip_state", "-q", "-i", "-", "-c", "zip", "-o", (folder / "out.csv").string()}, given);
        EXPECT_EQ(result.exit, c.exit) << c.kind << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.kind << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.kind;
        c.check(folder);
    }
}

#if defined(_WIN32)
// A device is written directly: no new file is made beside it to replace it.
TEST_F(Zovrun, DevicesAreWrittenDirectly) {
    Outcome to_null = run({"zip_state", "-q", "-o", "NUL", "12345"});
    EXPECT_EQ(to_null.exit, 0) << to_null.err;
    EXPECT_EQ(to_null.err, "");
}
#else
// A device, a FIFO and what a link to /dev/stdout names are written directly:
// no new file is made beside them and they stay what they are.
TEST_F(Zovrun, DevicesAndFifosAreWrittenDirectly) {
    const fs::path devices = directory_ / "devices";
    fs::create_directories(devices);
    const std::string null = device(devices, "null", 3);
    if (null.empty()) GTEST_SKIP() << "cannot make a device node";
    Outcome to_null = run({"zip_state", "-q", "-o", null, "12345"});
    EXPECT_EQ(to_null.exit, 0) << to_null.err;
    EXPECT_TRUE(fs::is_character_file(null));

    const fs::path folder = directory_ / "direct";
    fs::create_directories(folder);
    // A link to standard output, which goes to a file here.
    fs::create_symlink("/dev/stdout", folder / "stdout");
    Outcome through_link = run({"zip_state", "-q", "-o", (folder / "stdout").string(), "12345", "96577"});
    EXPECT_EQ(through_link.exit, 0) << through_link.err;
    EXPECT_EQ(through_link.out, "NY\nAP\n");
    EXPECT_TRUE(fs::is_symlink(folder / "stdout"));

    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Its reader is there first, so the run's open does not wait; the few
    // bytes fit in the FIFO's buffer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Outcome piped = run({"zip_state", "-q", "-o", fifo.string(), "12345"});
    char received[16] = "";
    const ssize_t n = ::read(reader, received, sizeof received);
    ::close(reader);
    EXPECT_EQ(piped.exit, 0) << piped.err;
    EXPECT_EQ(std::string(received, n > 0 ? static_cast<size_t>(n) : 0), "NY\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"fifo", "stdout"}));
}

// Run as a user who may not give a new file the target's owner: a file that
// user may write is written in place, and keeps its owner; one the user may
// not write is refused, before any input is read, and left as it was.
TEST_F(Zovrun, FileOfAnotherUserKeepsItsOwnerOrIsRefused) {
    uid_t user;
    gid_t group;
    if (geteuid() != 0 || !nobody(&user, &group)) GTEST_SKIP() << "needs root and a user nobody";
    struct Case {
        unsigned mode;
        int exit;
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {0666, 0, "NY\n", ""},
        {0644, 1, "old\n", "belongs to user 0"},
    };
    int count = 0;
    for (const Case& c : cases) {
        const fs::path folder = directory_ / "owners" / std::to_string(++count);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);  // nobody may make a file in it
        const fs::path target = folder / "out.csv";
        std::ofstream(target) << "old\n";
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        Outcome result = run({"zip_state", "-q", "-o", target.string(), "12345"}, "", "", [&](zovtest::Launch& launch) {
            launch.user = static_cast<int>(user);
            launch.group = static_cast<int>(group);
        });
        EXPECT_EQ(result.exit, c.exit) << std::oct << c.mode << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(read_file(target), c.content);
        const struct stat status = status_of(target);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.csv"});
    }
}

// ---------------------------------------------------------------- signals

// zovrun writing to --output while it waits for more input on a pipe: a
// hang-up or an interrupt that the caller set to be ignored (nohup, a
// background job) is ignored and the run completes; otherwise it, SIGTERM and
// SIGQUIT end the run by that signal, with the new file removed and the
// target left as it was.
TEST_F(Zovrun, SignalsEndTheRunWithoutItsNewFileUnlessIgnored) {
    struct Case {
        int signal;
        bool ignored;
    };
    const Case cases[] = {
        {SIGHUP, true}, {SIGINT, true}, {SIGHUP, false}, {SIGINT, false}, {SIGTERM, false}, {SIGQUIT, false},
    };
    // A run that ended too early makes a write to its input a failed write,
    // not the end of the test program.
    struct IgnorePipeSignal {
        void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~IgnorePipeSignal() { std::signal(SIGPIPE, before); }
    } ignore_pipe_signal;
    int count = 0;
    for (const Case& c : cases) {
        const std::string what = std::string(strsignal(c.signal)) + (c.ignored ? ", ignored" : "");
        const fs::path folder = directory_ / "signals" / std::to_string(++count);
        fs::create_directories(folder);
        const fs::path target = folder / "out.csv";
        std::ofstream(target) << "old\n";
        int input[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        zovtest::Launch launch{zovrun_path(), {"zip_state", "-q", "-n", "-c", "1", "-i", "-", "-o", target.string()},
                               "", "", (folder.parent_path() / (std::to_string(count) + ".err")).string()};
        launch.input_fd = input[0];
        if (c.ignored) launch.ignored_signals = {c.signal};
        zovtest::Process process;
        std::string why;
        const bool started = process.start(launch, &why);
        ::close(input[0]);
        ASSERT_TRUE(started) << why;
        ASSERT_EQ(::write(input[1], "12345\n", 6), 6);
        // The new file is there once the run has started.
        for (int wait = 0; wait < 2000 && names_in(folder).size() < 2; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(names_in(folder).size(), 2u) << what;
        ::kill(process.pid(), c.signal);
        if (c.ignored) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(::write(input[1], "96577\n", 6), 6) << what;
        }
        ::close(input[1]);
        const int exit = process.wait();
        if (c.ignored) {
            EXPECT_EQ(exit, 0) << what << "\n" << read_file(launch.error);
            EXPECT_EQ(read_file(target), "12345,NY\n96577,AP\n") << what;
        } else {
            EXPECT_EQ(exit, 128 + c.signal) << what;
            EXPECT_EQ(read_file(target), "old\n") << what;
        }
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"out.csv"}) << what;
    }
}
#endif

// ---------------------------------------------------------------- quoting, write errors, corners

// A status holds 0, x, digits and A to F: under any of them as the delimiter
// it is quoted, as a result would be, so the record keeps its field count.
TEST_F(Zovrun, StatusFieldsAreQuotedUnderEveryDelimiterInThem) {
    for (char delimiter : std::string("x0123456789ABCDEF")) {
        const std::string d(1, delimiter);
        auto field = [&](const std::string& status) {
            return status.find(delimiter) != std::string::npos ? "\"" + status + "\"" : status;
        };
        Outcome values = run({"zip_state", "-s", "-d", d, "12345", "nope"});
        EXPECT_EQ(values.exit, 0) << d << "\n" << values.err;
        EXPECT_EQ(values.out, "NY" + d + field("0x00000000") + "\n" + d + field("0x0001D804") + "\n") << d;
    }
    Outcome csv = run({"zip_state", "-s", "-q", "-d", "x", "-i", "-", "-c", "zip"}, "zipxid\n12345x1\n");
    EXPECT_EQ(csv.exit, 0) << csv.err;
    EXPECT_EQ(csv.out, "zipxidxzip_statexzip_state_status\n12345x1xNYx\"0x00000000\"\n");
}

// Every kind of output reports a write that fails, with its reason.
TEST_F(Zovrun, EveryWriteErrorIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "no full device to write to on Windows";
#else
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const fs::path devices = directory_ / "full";
    fs::create_directories(devices);
    const std::string full = device(devices, "full", 7);
    if (full.empty()) GTEST_SKIP() << "cannot make a device node";
    std::string rows = "zip\n";
    for (int i = 0; i < 20000; ++i) rows += "12345\n";
    const std::string many = file("full.csv", rows);
    const std::vector<std::string> cases[] = {
        {"--help"},
        {"-V"},
        {"zip_state", "12345"},
        {"zip_state", "-i", many, "-c", "zip"},
        {"zip_state", "-o", full, "12345"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        Outcome result = run(arguments, "", "/dev/full");
        EXPECT_EQ(result.exit, 1) << describe(arguments) << "\n" << result.err;
        EXPECT_NE(result.err.find("cannot write"), std::string::npos) << describe(arguments) << "\n" << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << describe(arguments) << "\n"
                                                                                 << result.err;
    }
#endif
}

// Without a header: an empty file is refused as with one; the column number is
// checked against the first record; blank lines before a first record that
// cannot be read are no excuse for another error; blank lines of every line
// end before the first record come out as they were.
TEST_F(Zovrun, NoHeaderCorners) {
    struct Case {
        std::string input;
        std::string column;
        int exit;
        std::string out;
        std::string message;
    };
    const Case cases[] = {
        {"", "1", 3, "", "<stdin>:1: no record (the file is empty)"},
        {"", "99", 3, "", "no record (the file is empty)"},
        {"1,2\n", "99", 4, "", "<stdin>:1: no column 99: the first record has 2 columns"},
        {"\n\n\"a\"b,1\n", "2", 3, "", "<stdin>:3: a closing quote is followed by more text"},
        {"\r\n\r\n\"open,1\n", "2", 3, "", "<stdin>:3: a quoted field is not closed"},
        {"\r\n\n\r1,12345\n", "2", 0, "\r\n\n\r1,12345,NY\n", "1 row, 3 blank lines kept"},
    };
    for (const Case& c : cases) {
        Outcome result = run({"zip_state", "-n", "-i", "-", "-c", c.column}, c.input);
        EXPECT_EQ(result.exit, c.exit) << c.input << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.input;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.input << "\n" << result.err;
    }
}

TEST_F(Zovrun, FunctionNamedTwiceIsRefused) {
    for (const char* functions : {"zip_state,zip_state", "zip_state,zip_name,zip_state"}) {
        Outcome result = run({functions, "12345"});
        EXPECT_EQ(result.exit, 2) << functions << "\n" << result.err;
        EXPECT_NE(result.err.find("the function zip_state is named twice"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// Counts in messages group their digits as the progress line does, and a
// header too long to list is counted instead.
TEST_F(Zovrun, MessagesStayReadable) {
    std::vector<std::string> arguments = {"zip_state"};
    for (int i = 0; i < 1000; ++i) arguments.push_back("12345");
    Outcome summary = run(arguments);
    EXPECT_NE(summary.err.find("zovrun: 1,000 rows, 1,000 answered, 0 failed"), std::string::npos) << summary.err;

    std::string header;
    for (int i = 0; i < 10000; ++i) header += (i == 0 ? "" : ",") + std::string("column") + std::to_string(i);
    Outcome wide = run({"zip_state", "-i", "-", "-c", "zip"}, header + "\n");
    EXPECT_EQ(wide.exit, 4) << wide.err;
    EXPECT_NE(wide.err.find("no column \"zip\" in the header of 10,000 columns"), std::string::npos) << wide.err;
    EXPECT_LT(wide.err.size(), 200u) << wide.err;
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
