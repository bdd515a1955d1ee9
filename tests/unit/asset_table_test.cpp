/*
 * Checks the asset layer against fixed expectations. It covers how a request path resolves to a
 * table key with the start page as fallback, how percent escapes decode, and how a content type is
 * chosen from bytes and name. It also checks that the generated table holds every pages-folder
 * file byte for byte, plus a PNG icon.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using vantrel::config::content_type_for;
using vantrel::config::decode_request_path;
using vantrel::config::resolve_asset;

// Bodies containing zero bytes are built with an explicit length, so they arrive here whole.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(AssetResolution, FollowsTheLookupOrder) {
    const std::set<std::string> keys{"/index.html", "/home.html", "/auth.js", "/signup.html.bak",
                                     "/font/Login/Header.otf", "/font/Login/New/OrangeAvenueDEMO-Regular.otf"};
    const auto exists = [&](const std::string& key) { return keys.contains(key); };
    struct Case {
        std::string path;
        std::string key;
        std::string request_path;
    };
    // Each case lists the asked path, the key served and the request_path. An empty or bare path
    // gives /index.html and index.html, and a name without an extension gains .html when that key
    // exists. Escapes are decoded first, and a miss, a directory, /Index.html or a path with ..
    // all serve /index.html. Otherwise request_path is the decoded path minus its leading slash,
    // and /font/ loses its trailing slash too.
    const std::vector<Case> cases{
        {"", "/index.html", "index.html"},
        {"/", "/index.html", "index.html"},
        {"/home", "/home.html", "home"},
        {"/home.html", "/home.html", "home.html"},
        {"/auth.js", "/auth.js", "auth.js"},
        {"/font/", "/index.html", "font"},
        {"/font/Login/New/OrangeAvenueDEMO%2DRegular.otf", "/font/Login/New/OrangeAvenueDEMO-Regular.otf",
         "font/Login/New/OrangeAvenueDEMO-Regular.otf"},
        {"/font/Login/KgNoRegretsSketch-5rKZ.ttf", "/index.html", "font/Login/KgNoRegretsSketch-5rKZ.ttf"},
        {"/signup.html.bak", "/signup.html.bak", "signup.html.bak"},
        {"/Index.html", "/index.html", "Index.html"},
        {"/../index.html", "/index.html", "../index.html"},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_asset(c.path, exists);
        EXPECT_EQ(resolved.key, c.key) << c.path;
        EXPECT_EQ(resolved.request_path, c.request_path) << c.path;
    }
}

TEST(AssetResolution, DecodesPercentEscapes) {
    EXPECT_EQ(decode_request_path("/a%2Db"), "/a-b");
    EXPECT_EQ(decode_request_path("/%C3%A9"), "/\u00e9");
    // Malformed or cut-off escapes stay as written. A decoded byte that is not valid UTF-8 on its
    // own becomes U+FFFD.
    EXPECT_EQ(decode_request_path("/%zz%4"), "/%zz%4");
    EXPECT_EQ(decode_request_path("/x%FFy"), "/x\ufffdy");
}

// A recognised binary signature wins over the name, as with GIF bytes in picture.css or OTTO in a
// .ttf. Otherwise the extension decides, even for an .svg holding HTML, and names without a known
// extension get text/html.
TEST(ContentType, SignatureFirstThenExtension) {
    struct Case {
        std::string path;
        std::string body;
        std::string type;
    };
    // Adjacent literals split the AVIF body so that a hex escape does not swallow the next letter;
    // written as one literal, "\x1Cftyp" would read \x1Cf as a single escape.
    const std::vector<Case> cases{
        {"assets/rocket.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00", "image/gif"},
        {"assets/picture.css", "GIF89a\x01\x00\x01\x00\x00\x00\x00", "image/gif"},
        {"assets/firsttagbg.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), "image/jpeg"},
        {"assets/firsttagbg.avif", std::string("\x00\x00\x00\x1C" "ftypavif\x00\x00\x00\x00" "avifmif1miaf", 28),
         "image/avif"},
        {"font/Login/Header.otf", std::string("\x00\x01\x00\x00\x00\x0E\x00\x80\x00\x03\x00\x60", 12), "font/ttf"},
        {"font/a.ttf", std::string("OTTO\x00\x0A\x00\x80\x00\x03\x00\x20", 12), "font/otf"},
        {"home", "<!DOCTYPE html><html><head></head></html>", "text/html"},
        {"signup.html.bak", "<!DOCTYPE html><html><head></head></html>", "text/html"},
        {"auth.js", "export function getToken() { return null; }\n", "text/javascript"},
        {"module.mjs", "export const a = 1;\n", "text/javascript"},
        {"styles.css", ":root { --dark-bg: #050C1E; }\n", "text/css"},
        {"loginstyle.css", "/* sign-in page */\nbody { margin: 0; }\n", "text/css"},
        {"auth.js", "/* shared module */\nimport { x } from './y.js';\n", "text/javascript"},
        {"data.json", "{\"a\": 1}", "application/json"},
        {"notes.txt", "plain words", "text/plain"},
        {"favicon.ico", "plain words", "image/vnd.microsoft.icon"},
        {"assets/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "image/svg+xml"},
        {"assets/page.svg", "<!DOCTYPE html><html></html>", "image/svg+xml"},
        {"README", "plain words", "text/html"},
        {"x.unknown", "plain words", "text/html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path, bytes_of(c.body)), c.type) << c.path;
    }
}

// What the window receives is, byte for byte, the file of the pages folder
// (auth.js is configured by the build and checked in the window's tests).
TEST(AssetTable, ServesEveryFileOfThePagesFolderUnchanged) {
    // VANTREL_PAGES_DIR names the pages folder. Keys are relative paths with a leading slash, so
    // font/Login/Header.otf under it becomes /font/Login/Header.otf.
    const std::filesystem::path pages(VANTREL_PAGES_DIR);
    int files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(pages)) {
        if (!item.is_regular_file() || item.path().filename() == "auth.js") continue;
        std::ifstream in(item.path(), std::ios::binary);
        const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string key = "/" + std::filesystem::relative(item.path(), pages).generic_string();
        auto served = vantrel::config::asset_bytes(key);
        ASSERT_TRUE(served) << key;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(served.get(), &size));
        EXPECT_EQ(std::string(data, size), expected) << key;
        ++files;
    }
    // At least one file must be compared, so an empty or wrong folder fails. The table must also
    // reject a trailing slash, a different case and a directory name.
    EXPECT_GT(files, 0);
    EXPECT_FALSE(vantrel::config::asset_bytes("/index.html/"));
    EXPECT_FALSE(vantrel::config::asset_bytes("/INDEX.HTML"));
    EXPECT_FALSE(vantrel::config::asset_bytes("/font"));
}

TEST(AssetTable, CarriesTheWindowIcon) {
    auto icon = vantrel::config::window_icon_png();
    ASSERT_TRUE(icon);
    gsize size = 0;
    const auto* data = static_cast<const unsigned char*>(g_bytes_get_data(icon.get(), &size));
    // The PNG signature is eight bytes, and its second to fourth bytes spell PNG.
    ASSERT_GT(size, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 1, 3), "PNG");
}

}  // namespace
