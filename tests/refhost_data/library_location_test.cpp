// Where the programs and shared libraries find themselves and the data
// library: the build tree is laid out as an installation, so the default
// library of a test program is build/<preset>/share/zovwufzs; a shared library
// finds its own file, not the program's.
#include <gtest/gtest.h>

#include <filesystem>

#include "refhost/library_location.h"
#include "refhost/refhost.h"

namespace {

namespace fs = std::filesystem;

std::string file_name(const std::string& path) {
    return fs::path(path).filename().string();
}

TEST(LibraryLocation, ProgramFindsTheDataLibraryOfItsTree) {
    std::string program = refhost::binary_file();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(file_name(program).rfind("refhost_data_test", 0), 0u) << program;
    EXPECT_EQ(refhost::binary_file(reinterpret_cast<const void*>(&file_name)), program);

    // build/<preset>/bin/.. holds share/zovwufzs/ZOVHELP.
    fs::path tree = fs::path(refhost::binary_directory()).parent_path();
    std::string root = refhost::default_library_root();
    EXPECT_EQ(fs::path(root), (tree / "share" / "zovwufzs").lexically_normal()) << root;
    EXPECT_TRUE(fs::is_regular_file(fs::path(root) / "ZOVHELP" / "ZIPMIL.csv")) << root;
    EXPECT_TRUE(fs::is_regular_file(fs::path(root) / "ZOVHELP" / "ZIPMIL.index")) << root;
    // The copy in the tree is the bundled data.
    EXPECT_EQ(fs::file_size(fs::path(root) / "ZOVHELP" / "ZIPMIL.csv"),
              fs::file_size(fs::path(ZOV_SOURCE_DIR) / "data" / "ZOVHELP" / "ZIPMIL.csv"));
}

TEST(LibraryLocation, SearchOrderIsInstalledLayoutThenBesideTheBinary) {
    std::vector<std::string> candidates = refhost::library_root_candidates();
    ASSERT_GE(candidates.size(), 2u);
    std::string directory = refhost::binary_directory();
    EXPECT_EQ(fs::path(candidates.front()), (fs::path(directory) / ".." / "share" / "zovwufzs").lexically_normal());
    EXPECT_EQ(candidates.back(), directory + "/data");
}

// A shared library asks with an address of its own: the module's exports lie
// in the module's file, beside the program in the build tree.
TEST(LibraryLocation, SharedLibraryFindsItsOwnFile) {
    refhost::Module& module = refhost::default_module();
    std::string library = refhost::binary_file(reinterpret_cast<const void*>(module.mcn_main));
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(file_name(library), file_name(module.path()));
    EXPECT_EQ(fs::path(library).parent_path(), fs::path(refhost::binary_directory()));
    EXPECT_EQ(refhost::default_library_root(reinterpret_cast<const void*>(module.mcn_main)),
              refhost::default_library_root());
}

TEST(LibraryLocation, AnAddressInNoBinaryHasNoFile) {
    int on_the_stack = 0;
    EXPECT_EQ(refhost::binary_file(&on_the_stack), "");
}

}  // namespace
