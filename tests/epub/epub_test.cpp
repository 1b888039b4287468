// The EPUB reader against small books zipped in memory at test time: EPUB 3
// and 2, a missing navigation document, DRM, bombs, escaping paths and
// damaged files.
#include "epub/epub.hpp"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "book/book_support.hpp"

namespace zel::epub {
namespace {

using book::Outline;

// --- a zip written to memory ---------------------------------------------------

struct Buffer {
  std::string bytes;
  size_t pos = 0;
};

voidpf ZCALLBACK bufOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK bufRead(voidpf, voidpf stream, void* out, uLong size) {
  auto* b = static_cast<Buffer*>(stream);
  size_t n = std::min<size_t>(size, b->bytes.size() - std::min(b->pos, b->bytes.size()));
  std::memcpy(out, b->bytes.data() + b->pos, n);
  b->pos += n;
  return static_cast<uLong>(n);
}
uLong ZCALLBACK bufWrite(voidpf, voidpf stream, const void* in, uLong size) {
  auto* b = static_cast<Buffer*>(stream);
  if (b->bytes.size() < b->pos + size) b->bytes.resize(b->pos + size);
  std::memcpy(b->bytes.data() + b->pos, in, size);
  b->pos += size;
  return size;
}
ZPOS64_T ZCALLBACK bufTell(voidpf, voidpf stream) { return static_cast<Buffer*>(stream)->pos; }
long ZCALLBACK bufSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* b = static_cast<Buffer*>(stream);
  size_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? b->pos
                : origin == ZLIB_FILEFUNC_SEEK_END ? b->bytes.size()
                                                   : 0;
  b->pos = base + offset;
  return 0;
}
int ZCALLBACK bufClose(voidpf, voidpf) { return 0; }
int ZCALLBACK bufError(voidpf, voidpf) { return 0; }

struct Entry {
  std::string name, data;
  // A size to claim in the zip's directory in place of the true one, and the
  // raw deflate stream to store for data (a header that lies).
  uLong claimedSize = 0;
  bool encrypted = false;
};

std::string Zip(const std::vector<Entry>& entries) {
  Buffer buffer;
  zlib_filefunc64_def io{};
  io.zopen64_file = bufOpen;
  io.zread_file = bufRead;
  io.zwrite_file = bufWrite;
  io.ztell64_file = bufTell;
  io.zseek64_file = bufSeek;
  io.zclose_file = bufClose;
  io.zerror_file = bufError;
  io.opaque = &buffer;
  zipFile zip = zipOpen2_64("book.epub", APPEND_STATUS_CREATE, nullptr, &io);
  EXPECT_NE(zip, nullptr);
  for (const Entry& e : entries) {
    zip_fileinfo info{};
    const char* password = e.encrypted ? "secret" : nullptr;
    EXPECT_EQ(zipOpenNewFileInZip3_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_BEST_SPEED, e.claimedSize != 0, -MAX_WBITS,
                                      DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, password, 0, 0),
              ZIP_OK);
    if (e.claimedSize != 0) {
      // Deflate the data here and store it raw, under the claimed size.
      z_stream z{};
      deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
      std::string out(deflateBound(&z, static_cast<uLong>(e.data.size())), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
      z.avail_in = static_cast<uInt>(e.data.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      EXPECT_EQ(zipWriteInFileInZip(zip, out.data(), static_cast<unsigned>(out.size())), ZIP_OK);
      EXPECT_EQ(zipCloseFileInZipRaw(zip, e.claimedSize, 0), ZIP_OK);
    } else {
      EXPECT_EQ(zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())),
                ZIP_OK);
      EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
  }
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  return buffer.bytes;
}

// --- the books -----------------------------------------------------------------

const std::string kContainer =
    R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";

std::string xhtml(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">
<head><title>不读</title><style>p { color: red; }</style></head>
<body>)" +
         body + "</body></html>";
}

std::string opf3(const std::string& manifest, const std::string& spine) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">urn:x</dc:identifier>
    <dc:title>测试之书</dc:title>
    <dc:creator>作者甲</dc:creator>
    <dc:creator>作者乙</dc:creator>
  </metadata>
  <manifest>)" +
         manifest + "</manifest>\n  <spine>" + spine + "</spine>\n</package>";
}

const std::string kChapterOne = xhtml(
    "<h1>第一章 开端</h1>\n"
    "<p>他说<ruby>重<rp>(</rp><rt>chóng</rt><rp>)</rp></ruby>庆\n  很好"
    "<a epub:type=\"noteref\" href=\"notes.xhtml#n1\">1</a>。</p>\n"
    "<p>第二段<sup><a href=\"#n2\">[2]</a></sup>，<a href=\"#n3\"><sup>3</sup></a><b>粗</b> "
    "<i>斜</i>。</p>\n"
    "<aside epub:type=\"footnote\" id=\"n2\"><p>注释不读</p></aside>\n"
    "<table><tr><th>甲</th><td>乙</td><td> </td></tr></table>\n"
    "<h3>小节</h3><div>内容&nbsp;A&amp;B<br/>下一行</div><img src=\"a.png\" alt=\"图\"/>");

std::vector<Entry> epub3(bool withNav) {
  std::string manifest =
      R"(<item id="c1" href="text/c1.xhtml" media-type="application/xhtml+xml"/>
<item id="c2" href="text/c%E4%BA%8C.xhtml" media-type="application/xhtml+xml"/>
<item id="c2b" href="text/./c2_split.xhtml" media-type="application/xhtml+xml"/>
<item id="notes" href="text/notes.xhtml" media-type="application/xhtml+xml"/>
<item id="img" href="images/cover.png" media-type="image/png" properties="cover-image"/>)";
  if (withNav)
    manifest +=
        R"(<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)";
  std::vector<Entry> entries{
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", kContainer},
      {"OEBPS/content.opf",
       opf3(manifest, R"(<itemref idref="c1"/><itemref idref="c2"/><itemref idref="c2b"/>
<itemref idref="notes" linear="no"/>)")},
      {"OEBPS/text/c1.xhtml", kChapterOne},
      {"OEBPS/text/c二.xhtml", xhtml("<p>没有标题的开头</p><h2>另一章</h2><p>正文</p>")},
      {"OEBPS/text/c2_split.xhtml", xhtml("<p>续写</p>")},
      {"OEBPS/text/notes.xhtml", xhtml("<p id=\"n1\">脚注</p>")},
      {"OEBPS/images/cover.png", std::string("\x89PNG\r\n\x1a\n-cover-", 16)},
  };
  if (withNav)
    entries.push_back({"OEBPS/nav.xhtml", xhtml(R"(<nav epub:type="landmarks"><ol><li>
<a href="text/c2_split.xhtml">不是目录</a></li></ol></nav>
<nav epub:type="toc"><ol><li><a href="text/c1.xhtml">第一章　开端</a></li>
<li><a href="text/c%E4%BA%8C.xhtml#start">第二章 <span>发展</span></a></li></ol></nav>)")});
  return entries;
}

Result<book::Book> read(const std::vector<Entry>& entries, const Limits& limits = {}) {
  return Read(Zip(entries), book::MakeOptions("文件名"), limits);
}

TEST(Epub, ReadsAnEpub3InSpineOrderTitledFromItsNav) {
  Result<book::Book> book = read(epub3(true));
  ASSERT_TRUE(book) << book.error().Text();
  EXPECT_EQ(book->title, "测试之书");
  EXPECT_EQ(book->author, "作者甲");
  EXPECT_EQ(book->coverType, "image/png");
  EXPECT_EQ(book->cover, std::string("\x89PNG\r\n\x1a\n-cover-", 16));
  EXPECT_EQ(Outline(*book),
            "[第一章 开端] H:第一章 开端 | P:他说重庆很好。 | P:第二段，粗 斜。 | P:甲，乙 | "
            "S:小节 | P:内容 A&B下一行 "
            "[第二章 发展] P:没有标题的开头 [另一章] H:另一章 | P:正文 | P:续写");
}

TEST(Epub, WithoutANavChaptersComeFromHeadings) {
  Result<book::Book> book = read(epub3(false));
  ASSERT_TRUE(book) << book.error().Text();
  EXPECT_EQ(Outline(*book),
            "[第一章 开端] H:第一章 开端 | P:他说重庆很好。 | P:第二段，粗 斜。 | P:甲，乙 | "
            "S:小节 | P:内容 A&B下一行 | P:没有标题的开头 [另一章] H:另一章 | P:正文 | P:续写");
}

TEST(Epub, ReadsAnEpub2TitledFromItsNCX) {
  const std::string opf = R"(<?xml version="1.0"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf" version="2.0">
  <opf:metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:title>旧书</dc:title><dc:creator opf:role="aut">老作者</dc:creator>
    <opf:meta name="cover" content="cov"/>
  </opf:metadata>
  <opf:manifest>
    <opf:item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <opf:item id="a" href="a.html" media-type="application/xhtml+xml"/>
    <opf:item id="b" href="b.html" media-type="application/xhtml+xml"/>
    <opf:item id="cov" href="cover.jpg" media-type="image/jpeg"/>
  </opf:manifest>
  <opf:spine toc="ncx"><opf:itemref idref="a"/><opf:itemref idref="b"/></opf:spine>
</opf:package>)";
  const std::string ncx = R"(<?xml version="1.0"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>
  <navPoint id="p1"><navLabel><text>序</text></navLabel><content src="a.html"/>
    <navPoint id="p2"><navLabel><text>序的一节</text></navLabel><content src="a.html#s"/></navPoint>
  </navPoint>
  <navPoint id="p3"><navLabel><text>第一回</text></navLabel><content src="b.html"/></navPoint>
</navMap></ncx>)";
  Result<book::Book> book = read({
      {"META-INF/container.xml", kContainer},
      {"OEBPS/content.opf", opf},
      {"OEBPS/toc.ncx", ncx},
      {"OEBPS/a.html", xhtml("<p>开场白。</p>")},
      {"OEBPS/b.html", xhtml("<h2>第一回 出山</h2><p>话说。</p>")},
      {"OEBPS/cover.jpg", "\xFF\xD8\xFFjpeg"},
  });
  ASSERT_TRUE(book) << book.error().Text();
  EXPECT_EQ(book->title, "旧书");
  EXPECT_EQ(book->author, "老作者");
  EXPECT_EQ(book->coverType, "image/jpeg");
  EXPECT_EQ(book->cover, "\xFF\xD8\xFFjpeg");
  EXPECT_EQ(Outline(*book), "[序] P:开场白。 [第一回] H:第一回 出山 | P:话说。");
}

TEST(Epub, RefusesWhatItCannotOrMustNotRead) {
  auto with = [](std::vector<Entry> entries, const std::string& name, std::string data) {
    for (Entry& e : entries)
      if (e.name == name) {
        e.data = std::move(data);
        return entries;
      }
    entries.push_back({name, std::move(data)});
    return entries;
  };
  auto without = [](std::vector<Entry> entries, const std::string& name) {
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    return entries;
  };
  const std::vector<Entry> good = epub3(true);
  const std::string escaping =
      opf3(R"(<item id="c1" href="../../etc/passwd" media-type="application/xhtml+xml"/>)",
           R"(<itemref idref="c1"/>)");
  const std::string encryption =
      R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
    xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData>
    <enc:EncryptionMethod Algorithm="ALGORITHM"/>
    <enc:CipherData><enc:CipherReference URI="OEBPS/text/c1.xhtml"/></enc:CipherData>
  </enc:EncryptedData></encryption>)";
  auto encryptedBy = [&](const std::string& algorithm) {
    std::string text = encryption;
    text.replace(text.find("ALGORITHM"), 9, algorithm);
    return text;
  };
  std::vector<Entry> bomb = good;
  bomb.push_back({"OEBPS/filler.bin", std::string(2 << 20, '\0')});
  std::vector<Entry> lying = with(good, "OEBPS/text/c1.xhtml", "");
  for (Entry& e : lying)
    if (e.name == "OEBPS/text/c1.xhtml") e = {e.name, kChapterOne + std::string(1 << 20, ' '), 64};
  std::vector<Entry> locked = good;
  locked[3].encrypted = true;

  struct Case {
    std::string name, bytes, want;
    Limits limits{};
  };
  const Case cases[] = {
      {"not a zip", "PK? not really", "不是有效的 EPUB 文件：无法作为 ZIP 打开"},
      {"rights.xml", Zip(with(good, "META-INF/rights.xml", "<rights/>")),
       "EPUB 受 DRM 保护，无法读取"},
      {"encrypted content",
       Zip(with(good, "META-INF/encryption.xml",
                encryptedBy("http://www.w3.org/2001/04/xmlenc#aes128-cbc"))),
       "EPUB 受 DRM 保护，无法读取"},
      {"encrypted zip entries", Zip(locked), "EPUB 受 DRM 保护，无法读取"},
      {"no container", Zip(without(good, "META-INF/container.xml")),
       "EPUB 缺少 META-INF/container.xml"},
      {"no package", Zip(without(good, "OEBPS/content.opf")),
       "EPUB 缺少 OPF 文件：OEBPS/content.opf"},
      {"package is no XML", Zip(with(good, "OEBPS/content.opf", "<package><manifest>")),
       "EPUB 中的 OEBPS/content.opf 不是有效的 XML"},
      {"a spine document missing", Zip(without(good, "OEBPS/text/c2_split.xhtml")),
       "EPUB 缺少文件：OEBPS/text/c2_split.xhtml"},
      {"an empty spine", Zip(with(good, "OEBPS/content.opf", opf3("", ""))),
       "EPUB 的目录（spine）是空的：没有可读的章节"},
      {"a path that climbs out of the zip", Zip(with(good, "OEBPS/content.opf", escaping)),
       "EPUB 中的路径越出了书的范围：../../etc/passwd"},
      {"more entries than allowed", Zip(good), "EPUB 中的文件超过 5 个，拒绝读取",
       Limits{.maxBytes = 1 << 20, .maxEntries = 5}},
      {"a zip bomb", Zip(bomb), "EPUB 解压后超过 1 MiB，拒绝读取",
       Limits{.maxBytes = 1 << 20, .maxEntries = 100}},
      {"a header that understates the size", Zip(lying),
       "EPUB 已损坏，无法读取其中的 OEBPS/text/c1.xhtml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<book::Book> book = Read(c.bytes, book::MakeOptions("文件名"), c.limits);
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().Text(), c.want);
  }

  // Obfuscated fonts are no DRM; a "../" that stays inside the zip is fine.
  std::vector<Entry> fonts =
      with(good, "META-INF/encryption.xml", encryptedBy("http://www.idpf.org/2008/embedding"));
  Result<book::Book> book = read(with(fonts, "OEBPS/content.opf",
                                      opf3(R"(<item id="c1" href="text/../text/c1.xhtml"
                                           media-type="application/xhtml+xml"/>)",
                                           R"(<itemref idref="c1"/>)")));
  ASSERT_TRUE(book) << book.error().Text();
  EXPECT_EQ(book->chapters.size(), 1u);
}

}  // namespace
}  // namespace zel::epub
