/*
 * Tests the scheme handler against a context built from four small files compressed at set-up. It
 * checks which file each path serves, that only the HTML page carries the policy, the media types
 * by extension, and that brotli_decode refuses a wrong size or a cut stream.
 */
#include "host/scheme_handler.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace ostrel::host {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
    // The 16 bytes are headroom over the encoder's bound; the vector is then shrunk to the real
    // compressed size.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

class Scheme : public ::testing::Test {
protected:
    void SetUp() override {
        add("/index.html", page);
        add("/assets/index-AbCd1234.js", "console.log(1)");
        add("/assets/index-AbCd1234.css", "body{}");
        add("/favicon.svg", "<svg/>");
        // The script hash given here is what the policy test expects at the end of script-src.
        context = build_app_context(EmbeddedAssets{files, "'sha256-h'"});
    }
    void add(std::string_view path, std::string_view text) {
        stored.push_back(compress(text));
        files.push_back(EmbeddedFile{path, stored.back(), text.size()});
    }
    std::string page = "<!doctype html><title>Ostrel</title>";
    // The four files of SetUp stay within the eight reserved, so stored never grows past its first
    // allocation.
    std::vector<std::vector<unsigned char>> stored = [] {
        std::vector<std::vector<unsigned char>> v;
        v.reserve(8);
        return v;
    }();
    std::vector<EmbeddedFile> files;
    AppContext context;
};

// The empty path and "/" both map to /index.html, and "/nope" and a missing asset fall back to the
// page, all with status 200 and text/html.
TEST_F(Scheme, PathsServeTheirFileOrThePage) {
    struct Case {
        std::string_view path, body, type;
    } cases[] = {
        {"", page, "text/html"},
        {"/", page, "text/html"},
        {"/index.html", page, "text/html"},
        {"/nope", page, "text/html"},
        {"/assets/missing.js", page, "text/html"},
        {"/assets/index-AbCd1234.js", "console.log(1)", "text/javascript"},
        {"/assets/index-AbCd1234.css", "body{}", "text/css"},
        {"/favicon.svg", "<svg/>", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        SchemeResponse r = serve_request(context, c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.media_type, c.type) << c.path;
    }
}

TEST_F(Scheme, OnlyThePageCarriesThePolicyWithTheScriptHash) {
    SchemeResponse html = serve_request(context, "/");
    ASSERT_EQ(html.headers.size(), 1u);
    EXPECT_EQ(html.headers[0].first, "Content-Security-Policy");
    // This pins the whole policy text produced by page_policy for this context, so any change
    // there must change this string.
    EXPECT_EQ(html.headers[0].second,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
              "script-src 'self' 'sha256-h'");
    EXPECT_TRUE(serve_request(context, "/assets/index-AbCd1234.js").headers.empty());
}

// "/dir.v1/file" checks that a dot in a folder name is not taken as an extension, and "/a.HTML"
// checks case folding.
TEST(SchemeMediaTypes, ByExtension) {
    struct Case {
        std::string_view path, type;
    } cases[] = {
        {"/a.js", "text/javascript"}, {"/a.mjs", "text/javascript"}, {"/a.css", "text/css"},
        {"/a.HTML", "text/html"},     {"/a.svg", "image/svg+xml"},   {"/a.png", "image/png"},
        {"/a.woff2", "font/woff2"},   {"/a.json", "application/json"},
        {"/a", "application/octet-stream"}, {"/dir.v1/file", "application/octet-stream"},
        {"/a.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
}

TEST(SchemeDecode, DamagedStreamIsRefused) {
    auto packed = compress("hello hello hello");
    // 17 is the text's length. Asking for 5 leaves too little room for the output, and halving the
    // stream cuts it short, so both must throw.
    EXPECT_EQ(brotli_decode(packed, 17), "hello hello hello");
    EXPECT_THROW(brotli_decode(packed, 5), std::runtime_error);
    packed.resize(packed.size() / 2);
    EXPECT_THROW(brotli_decode(packed, 17), std::runtime_error);
}

}  // namespace
}  // namespace ostrel::host
