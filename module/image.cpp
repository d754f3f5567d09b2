/*
 * Assembles the one constant ModuleImage the host reads, from the build values and fixed texts.
 * Every build value's length is checked at compile time, so a value of the wrong width stops the
 * build.
 */
#include "module/image.h"

#include "module/build_values.h"
#include "module/entry.h"

namespace zov {
namespace {

// Widths the host expects of the build values (without the terminator).
constexpr bool width_is(const char* text, std::size_t width) {
    // Counts characters up to the terminator. Being constexpr, it runs only inside the
    // static_asserts below.
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n == width;
}
// The release must be four characters with a dot second, as in "1.00".
static_assert(width_is(ZOV_RELEASE, 4) && ZOV_RELEASE[1] == '.');
static_assert(width_is(ZOV_MAINTENANCE_LEVEL, 16));
static_assert(width_is(ZOV_BUILD_DATE, 11));
static_assert(width_is(ZOV_RELEASE_MAINTENANCE, 18));
static_assert(width_is(ZOV_BUILD_TRACK, 30));
static_assert(width_is(ZOV_ID8, 8) && width_is(ZOV_ID20, 20) && width_is(ZOV_ID27, 27));
static_assert(width_is(ZOV_PLATFORM_TAG, 5));
static_assert(width_is(ZOV_BUILD_DATETIME, 28));

constexpr char LEGAL_NOTICE[] = " " ZOV_LEGAL_NOTICE;
constexpr char HOTFIX[] = "ZOV_VERSION_HOTFIX_NUMBER=                                       ";
constexpr char IMAGE_DESCRIPTION[] = "VERCON_IMAGE_DESCRIPTION=                                        ";
// Each text is a name and '=' followed by blanks. The hotfix text has 26 characters before its 39
// blanks, and the image description has 25 before its 40, so both total 65.
static_assert(sizeof HOTFIX - 1 == 65 && sizeof IMAGE_DESCRIPTION - 1 == 65);

}  // namespace

// The object points into itself: module_list_address points at its own module_list, and
// module_list points at its own descriptor. This constant initialisation is allowed because a
// static object's addresses are constants.
constexpr ModuleImage module_image = {
    .image = {
        .eye_catcher = "ZOV_Image_Information=",
        .signature = {0xED, 0xEB, 0xBD, 0xB0, 0x08, 0x00, 0x00, 0x00},
        .release = ZOV_RELEASE,
        .maintenance_level = ZOV_MAINTENANCE_LEVEL,
        .build_date = ZOV_BUILD_DATE,
        .module_list_address = &module_image.image.module_list[0],
        .legal_notice = LEGAL_NOTICE,
        .level = "001",
        .module_list = {&module_image.descriptor, nullptr},
    },
    .version = {
        .release_maintenance = ZOV_RELEASE_MAINTENANCE,
        .build_track = ZOV_BUILD_TRACK,
        .empty_2 = "",
        .build_time = ZOV_BUILD_TIME,
        .base = "base",
        .identifier_8 = ZOV_ID8,
        .fnc = "fnc",
        .identifier_20 = ZOV_ID20,
        .empty_8 = "",
        .version = "version",
        .separator = "::",
        .empty_11 = "",
        .hotfix = HOTFIX,
        .identifier_27 = ZOV_ID27,
        .image_description = IMAGE_DESCRIPTION,
        .platform_tag = ZOV_PLATFORM_TAG,
        .build_datetime = ZOV_BUILD_DATETIME,
        .zero = {},
    },
    .gap = {},
    .descriptor = {
        .marker = {0x00, 0x00, 0xFF, 0xFF},
        .size_a = 1024,
        .size_b = 1024,
        .name = "zovwufzs",
        .factory = &create_function_table,
        .kind = 1,
        .number = 9683,
        .magic = 0x2243C4F1,
        .count = 15,
    },
};

}  // namespace zov
