// The pure parts of the file store: keys, the width ladder, type sniffing, image
// headers, the multipart reader and moving files.
#include <gtest/gtest.h>

#include <vips/vips8>

#include <link.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/utils.hpp"
#include "note-app/configs.hpp"
#include "note-app/storage/image.hpp"
#include "note-app/storage/keys.hpp"
#include "note-app/storage/local.hpp"
#include "note-app/storage/move.hpp"
#include "note-app/storage/multipart.hpp"
#include "note-app/storage/sniff.hpp"
#include "note-app/storage/token.hpp"
#include "note-app/storage/testing/images.hpp"
#include "web/testing.hpp"

namespace roro_vor::file_storage {
namespace {

namespace fs = std::filesystem;
namespace mp = utils::multipart;
using testing::encoded_image;
using testing::png_claiming_60000;

// The configuration that key paths and URLs read is built once per process, and
// building it makes the default document folder under HOME: HOME points at a throwaway
// folder before any test runs, removed when the process ends.
const bool kThrowawayHome = [] {
  // Static because the exit handler captures nothing, as std::atexit takes a plain function
  // pointer. It is constructed before the handler is registered, so it is destroyed only after the
  // handler has run.
  static std::string home = (fs::temp_directory_path() / "kiv-storage-home-XXXXXX").string();
  // mkdtemp creates the folder and replaces the trailing X characters in this very buffer, which
  // is why it needs a writable string.
  if (::mkdtemp(home.data()) == nullptr) return false;
  ::setenv("HOME", home.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  });
  return true;
}();

// A folder of its own for each test that makes one, deleted with its contents when the object goes
// out of scope. Removal errors are swallowed, because a destructor must not throw.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kiv-storage-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, std::string_view bytes) const {
    fs::path p = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller gets the path. Writing the same name again replaces the old content.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  fs::path path_;
};

// A path that cannot be opened reads as an empty string, the same as an empty file.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}



TEST(StoreKey, Acceptable) {
  // Dots are refused only as whole path segments: "..a" and "x/..y/z" are ordinary names, while
  // "a/.." and "./a" below are not.
  for (std::string_view key : {"2023/0415/abc.png", "a", "a.b#c", "x/..y/z", "..a", "a/b c.png"}) {
    EXPECT_TRUE(store_key_acceptable(key)) << key;
  }
  // The key with a zero byte needs its explicit length; built from the bare literal it would end
  // at "a" and be acceptable.
  for (std::string_view key : std::vector<std::string_view>{"", "/etc/x", "../x", "a/../x", "a/..", "..", "./a", "a/./b",
                               "a\\b", std::string_view("a\0b", 3), "a\nb", "a\x7f"}) {
    EXPECT_FALSE(store_key_acceptable(key)) << key;
  }
  // Both path functions must apply the check themselves, whether the key is absolute or climbs out
  // with "..".
  EXPECT_EQ(get_thumbnail_path("/abs", "p160").error().one_line(), "invalid file store_key");
  EXPECT_EQ(get_store_path("zone", "../x", false).error().one_line(), "invalid file store_key");
}

TEST(StoreKey, NewKeyShape) {
  std::string key = new_store_key();
  // Two groups of four characters, each followed by a slash, take 10 of the 26 characters and
  // leave 16 for the last segment.
  ASSERT_EQ(key.size(), 26u);
  EXPECT_EQ(key[4], '/');
  EXPECT_EQ(key[9], '/');
  EXPECT_NE(key, new_store_key());
}

TEST(StoreKey, ThumbnailPathLayout) {
  auto p = get_thumbnail_path("2024/0102/abc.PNG", "p320");
  ASSERT_TRUE(p.ok());
  // The hash covers the whole key, folders and extension included. A hash starting with abc gives
  // the folders a/ab/abc, checked below from the innermost outwards.
  std::string h = base::utils::sha256("2024/0102/abc.PNG");
  // The extension keeps its upper case; a key without one, as in the last check, gets nothing
  // after the width.
  EXPECT_EQ(p->filename().string(), h + "-p320.PNG");
  EXPECT_EQ(p->parent_path().filename().string(), h.substr(0, 3));
  EXPECT_EQ(p->parent_path().parent_path().filename().string(), h.substr(0, 2));
  EXPECT_EQ(p->parent_path().parent_path().parent_path().filename().string(), h.substr(0, 1));
  EXPECT_EQ(get_thumbnail_path("2024/0102/abc", "p160")->filename().string(),
            base::utils::sha256("2024/0102/abc") + "-p160");
}

TEST(WidthLadder, Texts) {
  struct Case {
    std::string_view text;
    uint32_t width;
  };
  // A width snaps down to the nearest step of the ladder, so p1279 gives 960, and anything below
  // 160 gives 160. Text that is no number also falls back to 160. One plus sign is accepted, two
  // are not. 4294967295 is the largest 32-bit value and still counts as wide, while p99999999999
  // overflows and counts as unreadable.
  for (const Case& c : std::vector<Case>{{"p1300", 1280}, {"p1280", 1280}, {"p1279", 960},
                                         {"p960", 960},   {"p959", 640},   {"p640", 640},
                                         {"p500", 320},   {"p320", 320},   {"p319", 160},
                                         {"p0", 160},     {"x640", 160},   {"", 160},
                                         {"p", 160},      {"p+640", 640},  {"p++640", 160},
                                         {"p-1", 160},    {"p 640", 160},  {"p640x", 160},
                                         {"p4294967295", 1280}, {"p99999999999", 160},
                                         {"P640", 160}}) {
    EXPECT_EQ(thumbnail_width(c.text), c.width) << c.text;
  }
  EXPECT_EQ(thumbnail_name(1000), "p960");
  EXPECT_EQ(thumbnail_name(100), "p160");
  EXPECT_EQ(thumbnail_name(5000), "p1280");
  // Each step of the ladder must map to itself, or a width that was already snapped would shrink
  // when snapped again.
  for (uint32_t w : kThumbnailWidths) EXPECT_EQ(snap_width(w), w);
}

TEST(DetectMime, EveryRowOfTheTable) {
  TempFolder dir;
  const auto& table = mp::magic_table();
  for (size_t i = 0; i < table.size(); ++i) {
    const mp::MagicRow& row = table[i];
    // The signature with its wildcards filled; a masked row as it stands.
    std::string bytes(row.signature);
    // In a masked row a "." is no wildcard, so those bytes must stay untouched. They match as they
    // are, because masking a signature byte here leaves it unchanged.
    if (row.mask.empty()) {
      for (char& c : bytes) {
        if (c == '.') c = 'q';
      }
    }
    // Non-zero bytes after the signature make sure that a match does not depend on the zero
    // padding of the window.
    bytes += std::string(10, '\x01');
    // The first row that matches wins: a row whose bytes an earlier row of the same type
    // also matches still gives its type.
    auto got = mp::detect_mime(dir.write("f" + std::to_string(i), bytes));
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(got->has_value()) << "row " << i << " " << row.mime;
    EXPECT_EQ(**got, row.mime) << "row " << i;
  }
}

TEST(DetectMime, ShortAndNearMisses) {
  TempFolder dir;
  struct Case {
    std::string bytes;
    std::optional<std::string> mime;
  };
  // Each near miss differs from a row in little: WEBPVP8L has an L where the signature has a
  // space, and "<?xml version" has a space where the row has an underscore. The bytes 00 00 01 B3
  // match through the mask, as B3 & F0 is B0. Strings with zero bytes are built with a length so
  // that they are not cut short.
  for (const Case& c : std::vector<Case>{
           {"", std::nullopt},
           {"BM", "image/bmp"},
           {std::string("\x00\x00\x01\x00", 4), "image/x-icon"},
           {std::string("RIFF\x10\x00\x00\x00WEBPVP8L", 16), std::nullopt},
           {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
           {"<?xml version=\"1.0\"?><svg/>", std::nullopt},
           {"<?xml_version=", "image/svg+xml"},
           {"#define X 1\n", "image/x-xbitmap"},
           {"#!/bin/sh\n", "text/plain"},
           {"%!PS-Adobe-3.0", "application/postscript"},
           {"%PDF-1.7", "application/pdf"},
           {"hello", std::nullopt},
           {"GIF89a", "image/gif"},
           {"\xFF\xD8\xFF\xE0", "image/jpeg"},
           {"\xFF\xFB\x90", "audio/mpeg"},
           {std::string("\x00\x00\x01\xB3", 4), "video/mpeg"},
           {std::string("II*\x00\x08\x00", 6), "image/tiff"},
       }) {
    auto got = mp::detect_mime(dir.write("f", c.bytes));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.mime) << c.bytes;
  }
  // A file that cannot be opened is an error, unlike the unknown content above, which is a success
  // without a type.
  EXPECT_FALSE(mp::detect_mime(dir.path() / "missing").ok());
}

TEST(ImageDim, HeadersOfEachFormat) {
  TempFolder dir;
  for (const char* suffix : {".png", ".jpg", ".gif", ".bmp", ".webp", ".tif"}) {
    // Width and height differ, so a reader that swaps them is caught.
    std::string bytes = encoded_image(37, 21, suffix);
    ASSERT_FALSE(bytes.empty()) << suffix;
    // Named without an extension: the format comes from the bytes.
    auto dim = image::image_dim(dir.write(std::string("img") + (suffix + 1), bytes));
    ASSERT_TRUE(dim.ok()) << suffix << ": " << dim.error().one_line();
    EXPECT_EQ(*dim, (image::Dim{37, 21})) << suffix;
  }
  std::string jpeg = encoded_image(37, 21, ".jpg");
  // The first 20 bytes still look like a JPEG but end before its dimensions, which must give an
  // error and not a made-up size.
  auto cut = image::image_dim(dir.write("cut.jpg", jpeg.substr(0, 20)));
  EXPECT_FALSE(cut.ok());
  EXPECT_FALSE(image::image_dim(dir.write("text.png", "not an image")).ok());
}

bool image_module_loaded() {
  // Walks the objects loaded in this process. The callback's non-zero return stops the walk and
  // becomes the result, so 0 means that no name matched.
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t, void*) {
               return std::string_view(info->dlpi_name).ends_with("/note-app-image.so") ? 1 : 0;
             },
             nullptr) != 0;
}

// The image module (and libvips with it, in the server, which does not link it) is
// loaded by the first image read, not before. Each case runs in a process of its own.
TEST(ImageModule, IsLoadedWithTheFirstImageRead) {
  TempFolder dir;
  const fs::path text = dir.path() / "not-an-image.txt";
  std::ofstream(text) << "plain text";
  // This has to come before any image call in the test, since the first one loads the module.
  EXPECT_FALSE(image_module_loaded()) << "the image module was loaded before any image was read";
  auto refused = image::image_dim(text);
  ASSERT_FALSE(refused.ok());
  // The module stays loaded even though the file was refused: loading happens in order to look at
  // the bytes, not after accepting them.
  EXPECT_TRUE(image_module_loaded());
  EXPECT_EQ(refused.error().one_line(), "read image file failed");
  const std::string png = encoded_image(40, 30, ".png");
  const fs::path image = dir.path() / "a.png";
  std::ofstream(image, std::ios::binary) << png;
  auto dim = image::image_dim(image);
  ASSERT_TRUE(dim.ok()) << dim.error().one_line();
  EXPECT_EQ(*dim, (image::Dim{40, 30}));
}

TEST(Thumbnail, FitsTheSquareAndRefusesBombs) {
  // The longer side becomes the given size and the other follows in proportion, also when that
  // enlarges: 100x50 at 160 is scaled by 1.6 to 160x80. For 10000x1 the height would come to
  // 0.016, so it is held at 1.
  EXPECT_EQ(image::fit_square({100, 50}, 160), (image::Dim{160, 80}));
  EXPECT_EQ(image::fit_square({2000, 1500}, 320), (image::Dim{320, 240}));
  EXPECT_EQ(image::fit_square({10000, 1}, 160), (image::Dim{160, 1}));
  TempFolder dir;
  fs::path src = dir.write("a.png", encoded_image(100, 50, ".png"));
  fs::path out = dir.path() / "t.png";
  ASSERT_TRUE(image::make_thumbnail(src, out, 160).ok());
  auto dim = image::image_dim(out);
  ASSERT_TRUE(dim.ok());
  EXPECT_EQ(*dim, (image::Dim{160, 80}));
  // Only the thumbnail is left in the folder: the temporary name was renamed.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // The two files are the source a.png and the thumbnail t.png.
  EXPECT_EQ(files, 2u);

  // A 60000 x 60000 PNG header is refused before any pixel is decoded.
  fs::path bomb = dir.write("bomb.png", png_claiming_60000(encoded_image(1, 1, ".png")));
  auto claimed = image::image_dim(bomb);
  // Reading the claimed size must succeed, because only the header is looked at; the refusal
  // belongs to the thumbnail step.
  ASSERT_TRUE(claimed.ok()) << claimed.error().one_line();
  EXPECT_EQ(*claimed, (image::Dim{60000, 60000}));
  auto refused = image::make_thumbnail(bomb, dir.path() / "b.png", 160);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().one_line().starts_with("decode image failed")) << refused.error().one_line();
  // A refused image must leave nothing at the target path.
  EXPECT_FALSE(fs::exists(dir.path() / "b.png"));
  auto svg = image::make_thumbnail(dir.write("x.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"),
                                   dir.path() / "x-t.svg", 160);
  ASSERT_FALSE(svg.ok());
  // An SVG fails with a different message from the oversized PNG: it is turned away as unreadable,
  // not at decoding.
  EXPECT_EQ(svg.error().one_line(), "read image file failed");
}

TEST(Thumbnail, DecodesAndEncodesTheUploadFormats) {
  TempFolder dir;
  // Each format read and written back in its own format, as a thumbnail keeps the
  // stored file's extension; and an upper-case extension picks the same encoder.
  for (const char* suffix : {".png", ".jpg", ".gif", ".bmp", ".webp", ".tif", ".PNG"}) {
    std::string lower_suffix = suffix;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower_suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For ".PNG" the image is encoded with the lower-case suffix and only the file name is
    // upper-case, so the name's case is what is being tried.
    fs::path src = dir.write(std::string("src") + suffix, encoded_image(90, 120, lower_suffix.c_str()));
    fs::path out = dir.path() / (std::string("out") + suffix);
    auto made = image::make_thumbnail(src, out, 320);
    ASSERT_TRUE(made.ok()) << suffix << ": " << made.error().one_line();
    auto dim = image::image_dim(out);
    ASSERT_TRUE(dim.ok()) << suffix << ": " << dim.error().one_line();
    // A portrait source this time: the height is the longer side, so 90x120 becomes 240x320.
    EXPECT_EQ(*dim, (image::Dim{240, 320})) << suffix;
  }
}

// ---- multipart -------------------------------------------------------------------

struct Part {
  std::string head;  // the Content-Disposition value
  std::string body;
};

// Puts text before the first delimiter and after the last, so each body built here also checks
// that both are ignored. The line break after a part's body belongs to the next delimiter, not to
// the content. Heads are inserted as given, so a test must write its own quotes and escapes.
std::string multipart_body(const std::vector<Part>& parts, const std::string& boundary = "XyZ") {
  std::string out = "preamble\r\n";
  for (const Part& p : parts) {
    out += "--" + boundary + "\r\nContent-Disposition: " + p.head + "\r\n\r\n" + p.body + "\r\n";
  }
  out += "--" + boundary + "--\r\nepilogue";
  return out;
}

// The record read from the text fields: key is required, token may be missing. A body holding only
// a token therefore fails, while a body without any text part gives no record at all.
struct Form {
  std::string key;
  std::optional<std::string> token;
  static const tpls::validate::Schema<Form>& schema() {
    static const auto s =
        tpls::validate::Schema<Form>().field("key", &Form::key).field("token", &Form::token);
    return s;
  }
};

using Extracted = base::Result<std::pair<std::optional<mp::FileContext>, std::optional<Form>>>;

// A body read as the upload route reads it: from the request in pieces, each fed to the
// reader on the blocking pool.
struct Received {
  // Starts as an error, so a coroutine that never delivers a result cannot pass for a successful
  // read.
  Extracted form = base::Error("not read");
  size_t largest_piece = 0;  // the largest piece taken from the request
  size_t peak_buffered = 0;  // the most body bytes the parser held at once
};

// Drives the asynchronous read to its end on an event loop of its own, then turns the raw result
// into the form. The source stays with the caller because its largest piece is read back
// afterwards.
Received receive(web::testing::FixedBody& source, const fs::path& temp,
                 const std::string& boundary = "XyZ") {
  mp::MultipartBody body{boundary, web::BodyReader(source, web::kBodyLimit)};
  mp::MultipartReader reader(boundary, temp);
  std::optional<base::Result<mp::RawMultipart>> raw;
  // The coroutine uses the captures through this closure object, so the closure needs a name and
  // must outlive the run; a temporary lambda would be gone at the first resumption.
  auto run = [&]() -> web::asio::awaitable<void> {
    raw.emplace(co_await mp::receive_multipart(body, reader));
  };
  web::asio::io_context io;
  web::asio::co_spawn(io, run(), web::asio::detached);
  // Blocks until no work is left, so the result and the reader's counters are complete when they
  // are read below.
  io.run();
  Received out;
  if (raw && raw->ok()) {
    out.form = mp::extract_multipart<Form>(std::move(*raw).value());
  } else if (raw) {
    out.form = raw->error();
  }
  out.largest_piece = source.largest_piece;
  out.peak_buffered = reader.peak_buffered();
  return out;
}

Extracted receive(std::string bytes, const fs::path& temp) {
  web::testing::FixedBody source(std::move(bytes));
  return receive(source, temp).form;
}

TEST(Multipart, PartsAndFile) {
  TempFolder dir;
  fs::path temp = dir.path() / "upload";
  // At 300000 bytes the file is longer than four pieces of 65536. The factor 7 is odd, so the
  // pattern runs through all 256 byte values, zero bytes and line breaks among them.
  std::string file(300000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + 3);
  // A stretch that looks like the start of a delimiter inside the file.
  file.replace(1000, 6, "\r\n--Xy");
  // And one that straddles two pieces of the read.
  file.replace(mp::kUploadPiece - 200, 6, "\r\n--Xy");
  // Covers the naming rules in one body: the second "file" part replaces the first along with its
  // name, "File" is only a text field, the part without a name vanishes, and the second "key"
  // wins.
  auto got = receive(multipart_body({{"form-data; name=\"key\"", "first"},
                                     {"form-data; name=\"file\"; filename=\"a.png\"", "old"},
                                     {"form-data; name=\"File\"", "text part"},
                                     {"form-data; name=\"file\"; filename=\"b\\\"q.png\"", file},
                                     {"form-data; filename=\"x\"", "dropped"},
                                     {"form-data; name=\"key\"", "second"}}),
                     temp);
  ASSERT_TRUE(got.ok()) << got.error().one_line();
  ASSERT_TRUE(got->first.has_value());
  EXPECT_EQ(got->first->file_name, "b\"q.png");
  ASSERT_TRUE(got->second.has_value());
  EXPECT_EQ(got->second->key, "second");
  EXPECT_EQ(read_all(temp), file);

  auto only_text = receive(multipart_body({{"form-data; name=\"key\"", "k"}}), temp);
  ASSERT_TRUE(only_text.ok());
  EXPECT_FALSE(only_text->first.has_value());
  // An empty file part without a file name still counts as a file, so the context is present while
  // the name in it is not. With no text part there is no form either.
  auto only_file = receive(multipart_body({{"form-data; name=\"file\"", ""}}), temp);
  ASSERT_TRUE(only_file.ok());
  ASSERT_TRUE(only_file->first.has_value());
  EXPECT_FALSE(only_file->first->file_name.has_value());
  EXPECT_FALSE(only_file->second.has_value());
  // The same path held 300000 bytes from the first body, so an empty result shows that opening the
  // file cut off its old content.
  EXPECT_EQ(read_all(temp), "");
}

TEST(Multipart, AFileAtTheBodyLimitIsNeverHeldInMemory) {
  TempFolder dir;
  fs::path temp = dir.path() / "upload";
  const std::string head = multipart_body({{"form-data; name=\"key\"", "k"}});
  // Drops the closing delimiter and the epilogue but keeps the line break before them, so that
  // another part can follow.
  std::string text = head.substr(0, head.rfind("--XyZ--"));
  std::string tail = "\r\n--XyZ--\r\n";
  std::string start = text + "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
  // Sized so that the whole body is exactly web::kBodyLimit bytes: the limit itself must still be
  // accepted.
  std::string file(web::kBodyLimit - start.size() - tail.size(), '\0');
  // Adding i / 4093 shifts the pattern as it goes. With i * 31 alone it would repeat every 256
  // bytes, and two swapped 64 KiB pieces would look the same.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 31 + i / 4093) & 0xff);
  web::testing::FixedBody source(start + file + tail);
  Received got = receive(source, temp);
  ASSERT_TRUE(got.form.ok()) << got.form.error().one_line();
  EXPECT_EQ(read_all(temp), file);
  // The request was read a piece at a time, and the parser held one piece and the
  // boundary's length, not the file.
  EXPECT_EQ(got.largest_piece, mp::kUploadPiece);
  // In the part's body the parser carries over at most 6 bytes, one less than the 7-byte
  // delimiter, and adds a piece: 65536 + 6 = 65542, within the 65550 allowed here.
  EXPECT_LE(got.peak_buffered, mp::kUploadPiece + 2 * std::string("\r\n--XyZ").size());
}

TEST(Multipart, Refusals) {
  TempFolder dir;
  fs::path temp = dir.path() / "upload";
  // Reduces an outcome to one string, "ok" or the error line with its causes, so that each case
  // fits in one comparison.
  auto error_of = [&](std::string bytes) {
    auto got = receive(std::move(bytes), temp);
    return got.ok() ? std::string("ok") : got.error().one_line();
  };
  const std::string mib(mp::kTextPartLimit, 'a');
  // Exactly the limit passes; the next case adds a single byte and fails.
  EXPECT_EQ(error_of(multipart_body({{"form-data; name=\"key\"", mib}})), "ok");
  EXPECT_EQ(error_of(multipart_body({{"form-data; name=\"key\"", mib + "a"}})),
            "Field key larger than 1048576 bytes");
  EXPECT_EQ(error_of(multipart_body(
                {{"form-data; name=\"key\"", "k"}, {"form-data; name=\"n\"", "\xff\xfe"}})),
            "invalid utf-8 data: invalid utf-8 sequence");
  EXPECT_EQ(error_of(multipart_body({{"form-data; name=\"token\"", "t"}})),
            "deserialize form data failed: missing field `key`");
  // The body stops inside a part, which shows only when the parser is finished, because more data
  // could still have come.
  EXPECT_EQ(error_of("--XyZ\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nabc"),
            "incomplete multipart stream");
  // 20000 bytes without a blank line exceed the 16384 allowed for a part's headers, so the parser
  // gives up instead of waiting for the end of the block.
  EXPECT_EQ(error_of("--XyZ\r\n" + std::string(20000, 'h')), "part headers too large");
  // After the delimiter come the characters "ju", neither a line break nor the closing "--".
  EXPECT_EQ(error_of("--XyZjunk"), "malformed multipart delimiter");
  EXPECT_EQ(error_of(multipart_body({{"form-data; name=\"file\"", "x"}})), "ok");
  // The body's own read failures come through as they are.
  EXPECT_EQ(
      error_of(multipart_body({{"form-data; name=\"file\"", std::string(web::kBodyLimit, 'f')}})),
      "length limit exceeded");
  web::testing::FixedBody cut_off(base::Error("end of stream"));
  EXPECT_EQ(receive(cut_off, temp).form.error().one_line(), "end of stream");
  // The parent folder does not exist and opening the file does not create it, so the failure comes
  // from the part's begin. Only the prefix is compared, as the rest is the system's error text.
  fs::path no_dir = dir.path() / "missing" / "upload";
  auto failed = receive(multipart_body({{"form-data; name=\"file\"", "x"}}), no_dir);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().one_line().starts_with("create temp file failed: "));
}

TEST(Multipart, Boundary) {
  EXPECT_EQ(mp::form_data_boundary("multipart/form-data; boundary=abc"), "abc");
  // The media type is matched without regard to case, other parameters are passed over, and the
  // quotes let the boundary contain a space.
  EXPECT_EQ(mp::form_data_boundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  EXPECT_EQ(mp::form_data_boundary("multipart/form-data"), std::nullopt);
  // An empty boundary is treated like a missing one.
  EXPECT_EQ(mp::form_data_boundary("multipart/form-data; boundary="), std::nullopt);
  EXPECT_EQ(mp::form_data_boundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(mp::form_data_boundary("application/json"), std::nullopt);
}

TEST(MoveFile, NeverReplaces) {
  TempFolder dir;
  fs::path from = dir.write("from", "new");
  fs::path to = dir.write("to", "old");
  auto st = utils::move_file(from, to);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().one_line(), "Path \"" + to.string() + "\" exists");
  // A refused move must leave both sides as they were: the old content at the target, and the
  // source still in place.
  EXPECT_EQ(read_all(to), "old");
  EXPECT_TRUE(fs::exists(from));
  fs::path fresh = dir.path() / "fresh";
  ASSERT_TRUE(utils::move_file(from, fresh).ok());
  EXPECT_EQ(read_all(fresh), "new");
  // After a successful move the source is gone, so this is a move and not a copy.
  EXPECT_FALSE(fs::exists(from));
  auto missing = utils::move_file(dir.path() / "nothing", dir.path() / "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().one_line(),
            "Path \"" + (dir.path() / "nothing").string() + "\" does not exist or you don't have access!");
}

TEST(MoveFile, AcrossFileSystems) {
  // /dev/shm is a tmpfs on Linux machines; the temporary folder usually is not.
  fs::path shm = "/dev/shm";
  TempFolder dir;
  std::error_code ec;
  if (!fs::is_directory(shm, ec) || fs::status(shm).permissions() == fs::perms::none) {
    GTEST_SKIP() << "no /dev/shm";
  }
  // /dev/shm is shared by the whole machine, so a random name keeps parallel runs apart.
  fs::path from = shm / ("kiv-move-" + base::utils::rand_str(8));
  std::ofstream(from) << "payload";
  fs::path to = dir.path() / "moved";
  auto st = utils::move_file(from, to);
  ASSERT_TRUE(st.ok()) << st.error().one_line();
  EXPECT_EQ(read_all(to), "payload");
  EXPECT_FALSE(fs::exists(from));
  // The source is created again to try the refusal along this path too, where a plain copy would
  // overwrite the target.
  std::ofstream(from) << "again";
  EXPECT_FALSE(utils::move_file(from, to).ok());
  EXPECT_EQ(read_all(to), "payload");
  // The source lies outside the temporary folder, whose destructor does not reach it, so it is
  // removed by hand.
  fs::remove(from, ec);
}

}  // namespace
}  // namespace roro_vor::file_storage

namespace roro_vor::file_storage {
namespace {

// With the default settings (no base URL, protocol "http:") and the server's address as
// host.
class AccessUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address is global to the process. It is saved here and put back after each test, so that
    // tests running later see the value they had before.
    saved_ = LISTENIN_ADDR().load();
    LISTENIN_ADDR().store(std::make_shared<const std::string>("127.0.0.1:9080"));
  }
  void TearDown() override { LISTENIN_ADDR().store(saved_); }
  std::shared_ptr<const std::string> saved_;
};

TEST_F(AccessUrl, WidthsAndOptions) {
  const std::string base = "http://127.0.0.1:9080/api/zoneAAAAAAAAAAAA/storage/local/file/";
  local_store::Local local("zoneAAAAAAAAAAAA");
  struct Case {
    std::optional<uint32_t> width;
    std::string tail;
  };
  // Without a width the URL still ends in a bare "?". Given widths are snapped first: 1000 goes
  // down to 960, while 100 is below the smallest step and becomes 160.
  for (const Case& c : std::vector<Case>{{std::nullopt, "?"},
                                         {1000, "?thumbnail=p960"},
                                         {100, "?thumbnail=p160"},
                                         {5000, "?thumbnail=p1280"},
                                         {320, "?thumbnail=p320"}}) {
    auto url = local.access_url("2024/0102/k.png", c.width);
    ASSERT_TRUE(url.ok()) << url.error().one_line();
    EXPECT_EQ(*url, base + "2024/0102/k.png" + c.tail);
  }
  struct Opt {
    std::optional<UrlOption> option;
    std::string tail;
  };
  // An empty option counts as no option, but one that cannot be read as a width asks for the
  // smallest thumbnail, p160.
  for (const Opt& o : std::vector<Opt>{{std::nullopt, "?"},
                                       {UrlOption{""}, "?"},
                                       {UrlOption{"x"}, "?thumbnail=p160"},
                                       {UrlOption{"p"}, "?thumbnail=p160"},
                                       {UrlOption{"p700"}, "?thumbnail=p640"},
                                       {UrlOption{"p1280"}, "?thumbnail=p1280"}}) {
    EXPECT_EQ(file_url("zoneAAAAAAAAAAAA", "k.png", o.option).value(), base + "k.png" + o.tail);
  }
  // Every byte of the key but the unreserved ones and "/" is escaped: the URL names the
  // file, not a fragment, a query or another route.
  EXPECT_EQ(local.access_url("2024/0102/a.b#c?d=%e f", std::nullopt).value(),
            base + "2024/0102/a.b%23c%3Fd%3D%25e%20f?");
  // Escaping works on bytes, not characters: this one character takes three bytes in UTF-8 and
  // becomes three escapes.
  EXPECT_EQ(local.access_url(
                    "\xE5\x9B\xBE.png", std::nullopt).value(), base + "%E5%9B%BE.png?");
}

TEST_F(AccessUrl, AHostThatMakesNoUrlFails) {
  // A space in the host and a port that is no number make the address unusable; the error must
  // come back instead of a broken URL. The fixture restores the address afterwards.
  LISTENIN_ADDR().store(std::make_shared<const std::string>("bad host:x"));
  auto url = local_store::Local("zoneAAAAAAAAAAAA").access_url("k.png", 160);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().one_line(), "parse file access_url failed");
}

TEST_F(AccessUrl, TokenReplyNamesTheUploadRoute) {
  auto out = get_storage("zoneAAAAAAAAAAAA").new_upload_token();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->upload_url, "http://127.0.0.1:9080/api/zoneAAAAAAAAAAAA/storage/local/upload");
  EXPECT_EQ(out->key.size(), 26u);
  // Reads the token back together with the key issued beside it, as both are needed to restore the
  // policy.
  auto policy = local_store::UploadTokenBundle::restore(out->key, out->token);
  ASSERT_TRUE(policy.ok()) << policy.error().one_line();
  EXPECT_EQ(policy->zone_id, "zoneAAAAAAAAAAAA");
  EXPECT_EQ(policy->scope, "kivora");
  // The clock is read again here, later than when the token was made. The one second taken off
  // allows for the clock ticking over in between.
  EXPECT_GE(policy->expire_at, local_store::unix_now() + local_store::kTokenLifetimeSeconds - 1);
}

}  // namespace
}  // namespace roro_vor::file_storage
