// The module's identity records, its two exports and the function-table
// factory, through the loaded library.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "module/build_values.h"
#include "support/module_fixture.h"

namespace {

using zovtest::loaded_module;

std::string text_at(const char* field, size_t width) {
    // Reading stops at the first NUL within width, so a field that fills its width with no NUL is
    // still read within bounds.
    return std::string(field, strnlen(field, width));
}

// The bytes after a text, up to the field's width, are all NULs.
bool nul_padded(const char* field, size_t width) {
    size_t n = strnlen(field, width);
    // A field with no NUL anywhere in its width counts as not padded.
    if (n == width) return false;
    for (size_t i = n; i < width; ++i) {
        if (field[i] != '\0') return false;
    }
    return true;
}

bool matches(const std::string& text, const char* pattern) {
    // regex_match needs the whole text to match, not just a part of it.
    return std::regex_match(text, std::regex(pattern));
}

TEST(Hxvercn1, CopiesExactly208BytesAndReturnsZeroBeforeMcnMain) {
    // A private copy of the library is a fresh instance whose mcn_main has
    // never run.
    namespace fs = std::filesystem;
    // A folder of this run alone: the package test runs this program on the
    // packaged DLL while the suite runs it on the built one, and a copy that
    // one run loads must not be overwritten or removed by the other.
    fs::path directory = fs::temp_directory_path() / ("zov_fresh_" + std::to_string(std::time(nullptr)) + "_" +
                                                      std::to_string(std::random_device()()));
    // create_directories also makes any missing parent folders and succeeds if the folder already
    // exists.
    fs::create_directories(directory);
    fs::path copy = directory / fs::path(refhost::default_module_path()).filename();
    // overwrite_existing lets the copy go ahead even if the file is already there.
    fs::copy_file(refhost::default_module_path(), copy, fs::copy_options::overwrite_existing);
    {
        std::string error;
        auto fresh = refhost::Module::load(copy.string(), &error);
        ASSERT_TRUE(fresh) << error;
        // There are 16 guard bytes on each side of the 208-byte record, so a copy that writes one
        // byte too many on either side shows.
        uint8_t buffer[16 + 208 + 16];
        std::memset(buffer, 0xCC, sizeof buffer);
        EXPECT_EQ(fresh->hxvercn1(buffer + 16), 0);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(buffer[i], 0xCC) << "byte before the record";
            EXPECT_EQ(buffer[16 + 208 + i], 0xCC) << "byte after the record";
        }
        zov::VersionControlRecord record;
        // The record is copied out of the byte buffer rather than cast in place, so its alignment
        // does not depend on the buffer's.
        std::memcpy(&record, buffer + 16, 208);
        EXPECT_EQ(record.build_time, ZOV_BUILD_TIME);
        EXPECT_STREQ(record.base, "base");
    }
    // The inner block above ends first, so the loaded copy is released before the folder is
    // removed. The error_code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    fs::remove_all(directory, ignored);
}

class ModuleFrame : public zovtest::ModuleTest {};

TEST_F(ModuleFrame, ImageInformationHasItsLayoutAndForms) {
    const zov::ImageInformation* image = session->image();
    const auto* bytes = reinterpret_cast<const uint8_t*>(image);
    // The eye-catcher text must be followed only by NULs within its 24 bytes.
    EXPECT_EQ(text_at(image->eye_catcher, 24), "ZOV_Image_Information=");
    EXPECT_TRUE(nul_padded(image->eye_catcher, 24));
    const uint8_t signature[8] = {0xED, 0xEB, 0xBD, 0xB0, 0x08, 0x00, 0x00, 0x00};
    // The 8 bytes at offset 0x18 must match this exact sequence.
    EXPECT_EQ(std::memcmp(bytes + 0x18, signature, 8), 0);

    std::string release = text_at(image->release, 6);
    // The release has the form d.dd, which is 4 characters; the maintenance level must start with
    // it.
    EXPECT_TRUE(matches(release, R"(\d\.\d\d)")) << release;
    EXPECT_TRUE(nul_padded(image->release, 6));
    std::string level = text_at(image->maintenance_level, 20);
    // The maintenance level is 16 characters. Its last six are checked against the build date in
    // VersionControlRecordEntries.
    EXPECT_EQ(level.size(), 16u);
    EXPECT_EQ(level.substr(0, 4), release);
    EXPECT_TRUE(nul_padded(image->maintenance_level, 20));
    std::string date = text_at(image->build_date, 30);
    // The build date takes the form "Mon DD YYYY", with a two-digit day.
    EXPECT_TRUE(matches(date, R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d{4})")) << date;
    EXPECT_TRUE(nul_padded(image->build_date, 30));

    // The list address points into the image itself at offset 0x70. The version-control record
    // starts at 0x80, and the descriptor at 0x160.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(image->module_list_address), bytes + 0x70);
    ASSERT_NE(image->legal_notice, nullptr);
    // The legal notice must start with a blank and have more text after it.
    EXPECT_EQ(image->legal_notice[0], ' ');
    EXPECT_GT(std::strlen(image->legal_notice), 1u);
    EXPECT_EQ(text_at(image->level, 8), "001");
    EXPECT_TRUE(nul_padded(image->level, 8));

    // One descriptor, then the null that ends the list; the descriptor lies
    // 16 zero bytes behind the version-control record.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(image->module_list[0]), bytes + 0x160);
    EXPECT_EQ(image->module_list[1], nullptr);
    for (int i = 0x150; i < 0x160; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(ModuleFrame, DescriptorNamesTheFactory) {
    const zov::ModuleDescriptor* d = session->descriptor();
    const uint8_t marker[4] = {0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(d->marker, marker, 4), 0);
    EXPECT_EQ(d->size_a, 1024u);
    EXPECT_EQ(d->size_b, 1024u);
    EXPECT_EQ(text_at(d->name, 12), "zovwufzs");
    EXPECT_TRUE(nul_padded(d->name, 12));
    // The factory is called through this pointer in
    // McnMainReturnsTheSameImageAndKeepsTheLastContext.
    EXPECT_NE(d->factory, nullptr);
    EXPECT_EQ(d->kind, 1u);
    EXPECT_EQ(d->number, 9683u);
    EXPECT_EQ(d->magic, 0x2243C4F1u);
    EXPECT_EQ(d->count, 15u);
}

TEST_F(ModuleFrame, VersionControlRecordEntries) {
    uint8_t raw[208];
    // hxvercn1 returns 0 after copying the record into raw.
    ASSERT_EQ(loaded_module().hxvercn1(raw), 0);
    // The copy is the record behind the image information, unchanged.
    EXPECT_EQ(std::memcmp(raw, reinterpret_cast<const uint8_t*>(session->image()) + 0x80, 208), 0);
    zov::VersionControlRecord v;
    std::memcpy(&v, raw, 208);

    // The first 10 characters may be anything; the 8 digits after them are the YYYYMMDD date
    // checked at the end.
    EXPECT_TRUE(matches(v.release_maintenance, R"(.{10}\d{8})")) << v.release_maintenance;
    // The form is a/b:c/d, with none of the four parts containing a slash or a colon.
    EXPECT_TRUE(matches(v.build_track, R"([^/:]+/[^/:]+:[^/:]+/[^/:]+)")) << v.build_track;
    EXPECT_EQ(std::strlen(v.build_track), 30u);
    EXPECT_STREQ(v.empty_2, "");
    EXPECT_EQ(v.build_time, ZOV_BUILD_TIME);
    EXPECT_STREQ(v.base, "base");
    EXPECT_EQ(std::strlen(v.identifier_8), 8u);
    EXPECT_STREQ(v.fnc, "fnc");
    EXPECT_EQ(std::strlen(v.identifier_20), 20u);
    EXPECT_STREQ(v.empty_8, "");
    EXPECT_STREQ(v.version, "version");
    EXPECT_STREQ(v.separator, "::");
    EXPECT_STREQ(v.empty_11, "");
    // The label is 26 characters plus 39 blanks, 65 in all. The image description below is 25 plus
    // 40, also 65.
    EXPECT_EQ(std::string(v.hotfix), "ZOV_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
    EXPECT_EQ(std::strlen(v.identifier_27), 27u);
    EXPECT_EQ(std::string(v.image_description), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
    EXPECT_EQ(std::strlen(v.platform_tag), 5u);
    // Every word of the zero area must be 0.
    for (uint64_t zero : v.zero) EXPECT_EQ(zero, 0u);

    // Entry 16 gives the instant of entry 3 in the build machine's time zone.
    std::string stamp = v.build_datetime;
    // The length adds up as 3+1+3+1+2+1+8+1+3+1+4 = 28 characters.
    ASSERT_EQ(stamp.size(), 28u) << stamp;
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(stamp, parts,
        std::regex(R"((\w{3}) (\w{3}) (\d\d) (\d\d:\d\d:\d\d) ([A-Z]{3}) (\d{4}))"))) << stamp;
    // Only a UTC stamp can be rebuilt from build_time here. A stamp in another zone is checked for
    // its form alone.
    if (parts[5] == "UTC") {
        std::time_t t = static_cast<std::time_t>(v.build_time);
        char expected[40];
        // %d pads the day to two digits, which matches the \d\d group.
        std::strftime(expected, sizeof expected, "%a %b %d %H:%M:%S UTC %Y", std::gmtime(&t));
        EXPECT_EQ(stamp, expected);
    }
    // The image's build date, the date that ends entry 0 and the one that
    // ends the maintenance level are the same day.
    std::string date = text_at(session->image()->build_date, 30);
    // The image's date is built from the month, day and year groups of the stamp.
    EXPECT_EQ(date, parts[2].str() + " " + parts[3].str() + " " + parts[6].str());
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // find gives 0, 3, ..., 33; dividing by 3 and adding 1 gives 1 to 12. For example, "Mar" is at
    // 6, which gives 3.
    const size_t month = months.find(parts[2].str()) / 3 + 1;
    // The month is zero-padded, so 3 becomes "03"; the day group already has two digits.
    const std::string yyyymmdd = parts[6].str() + (month < 10 ? "0" : "") + std::to_string(month) + parts[3].str();
    const std::string release_maintenance = v.release_maintenance;
    EXPECT_EQ(release_maintenance.substr(release_maintenance.size() - 8), yyyymmdd) << release_maintenance;
    const std::string level = text_at(session->image()->maintenance_level, 20);
    // The maintenance level ends in YYMMDD, which is yyyymmdd without its first two digits.
    EXPECT_EQ(level.substr(level.size() - 6), yyyymmdd.substr(2)) << level;
    EXPECT_EQ(std::string(v.release_maintenance).substr(0, 4), text_at(session->image()->release, 6));
}

TEST_F(ModuleFrame, McnMainReturnsTheSameImageAndKeepsTheLastContext) {
    const zov::ImageInformation* first = session->image();
    refhost::Session second(loaded_module());
    ASSERT_TRUE(second.start()) << second.error();
    // mcn_main returns the same image for every context and for any second argument, 12345
    // included.
    EXPECT_EQ(second.image(), first);
    EXPECT_EQ(loaded_module().mcn_main(&second.context(), 12345), first);

    // The factory reached through the first session's descriptor now uses the
    // second session's table allocator.
    size_t first_requests = session->table_allocator.requests.size();
    size_t second_requests = second.table_allocator.requests.size();
    EXPECT_NE(session->descriptor()->factory(), nullptr);
    EXPECT_EQ(session->table_allocator.requests.size(), first_requests);
    EXPECT_EQ(second.table_allocator.requests.size(), second_requests + 1);
}

TEST(FunctionTableFactory, AllocatesEightyEightBytesAndLeavesTheHeader) {
    refhost::Session session(loaded_module());
    // The allocator fills memory with 0xA5, so header bytes the factory leaves alone keep that
    // value.
    session.table_allocator.fill = 0xA5;
    ASSERT_TRUE(session.start()) << session.error();
    ASSERT_EQ(session.table_allocator.requests.size(), 1u);
    EXPECT_EQ(session.table_allocator.requests[0].size, 88u);
    // The size and flags are compared exactly as the factory passes them.
    EXPECT_EQ(session.table_allocator.requests[0].flags, 0x2006u);
    // Starting a session asks only for the table; the work allocator gets no request.
    EXPECT_TRUE(session.work_allocator.requests.empty());
    const auto* table = reinterpret_cast<const uint8_t*>(session.table());
    EXPECT_EQ(table, session.table_allocator.requests[0].address);
    // The first 8 bytes of the table are not written by the factory.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], 0xA5) << i;
    // Ten distinct entry points.
    const zov::FunctionTable* t = session.table();
    const void* entries[10] = {
        reinterpret_cast<const void*>(t->fips_name_upper), reinterpret_cast<const void*>(t->fips_name),
        reinterpret_cast<const void*>(t->fips_state), reinterpret_cast<const void*>(t->state_fips),
        reinterpret_cast<const void*>(t->state_name_upper), reinterpret_cast<const void*>(t->state_name),
        reinterpret_cast<const void*>(t->zip_fips), reinterpret_cast<const void*>(t->zip_name_upper),
        reinterpret_cast<const void*>(t->zip_name), reinterpret_cast<const void*>(t->zip_state)};
    // Every pair of entries is compared, so two slots that share one routine fail.
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(entries[i], nullptr);
        for (int j = 0; j < i; ++j) EXPECT_NE(entries[i], entries[j]) << i << " " << j;
    }
}

TEST(FunctionTableFactory, AnswersNullWhenTheAllocatorRefuses) {
    refhost::Session session(loaded_module());
    // When the allocator refuses, the start fails after exactly one request, and no host service
    // is traced.
    session.table_allocator.refuse_all = true;
    EXPECT_FALSE(session.start());
    EXPECT_EQ(session.table(), nullptr);
    EXPECT_EQ(session.table_allocator.requests.size(), 1u);
    EXPECT_TRUE(session.trace.empty());
}

TEST(ModuleLoading, ReportsTheLoadersTextForAMissingFile) {
    std::string error;
    auto module = refhost::Module::load(refhost::executable_directory() + "/no-such-module.bin", &error);
    EXPECT_EQ(module, nullptr);
    // The loader's error text must contain the name of the file that was asked for.
    EXPECT_NE(error.find("no-such-module"), std::string::npos) << error;
}

}  // namespace

#if defined(_WIN32)
#include <windows.h>

namespace {

// Returns an empty string when the named value is absent. strnlen keeps the read within the length
// the query reports.
std::string version_string(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    // The lookup uses the U.S. English string block, the language the test below expects.
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
        return {};
    }
    return std::string(value, strnlen(value, length));
}

// The DLL's version resource: U.S. English strings, and a file version that
// ends with the high and low 16 bits of the build time.
TEST(VersionResource, CarriesTheBuildTimeAndTheUsualStrings) {
    std::string path = refhost::default_module_path();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    // A size of 0 means the DLL has no version resource.
    ASSERT_GT(size, 0u) << path;
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // The build time is split across the low half of the file version. For example, 0x12345678
    // would give 0x1234, then 0x5678.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), (ZOV_BUILD_TIME >> 16) & 0xFFFF);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), ZOV_BUILD_TIME & 0xFFFF);
    // This local struct matches the language and code-page pair that the Translation value holds.
    struct Translation { WORD language; WORD code_page; }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation->language, 0x0409);
    // Each of these standard strings must be present and not empty.
    for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                             "OriginalFilename", "ProductName", "ProductVersion"}) {
        EXPECT_FALSE(version_string(info, name).empty()) << name;
    }
    EXPECT_EQ(version_string(info, "OriginalFilename"), "zovwufzs.dll");
    EXPECT_EQ(version_string(info, "InternalName"), "zovwufzs");
}

}  // namespace
#endif
