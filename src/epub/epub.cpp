// The EPUB reader: container, package, navigation and the spine's XHTML
// (pugixml) into book::Builder blocks.
#include "epub/epub.hpp"

#include <functional>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "base/text.hpp"
#include "epub/zip.hpp"

namespace zel::epub {

namespace {

using detail::Zip;

// Turns the bytes of an EPUB into a book::Book. Read opens the zip, refuses DRM, follows
// container.xml to the OPF and collects manifest, spine and chapter titles; then a fresh Walker
// for each spine document feeds headings and paragraphs to one shared book::Builder. Hrefs pass
// through resolve, so manifest items and titles meet under the same normalized entry name. XML
// names are compared by their local part, so prefixes such as dc: or epub: make no difference.
// Trouble in the navigation only costs titles, while a failure in the package or in a spine
// document ends the read.
constexpr std::string_view kDRM = "EPUB 受 DRM 保护，无法读取";

// --- paths inside the zip ----------------------------------------------------

std::string percentDecoded(std::string_view s) {
  // A "%" without two hex digits after it stays as it is, so "100%" is unchanged while "a%20b"
  // becomes "a b". There is a single pass: "%2541" gives "%41", not "A".
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The folder of an entry: "OEBPS/text/c1.xhtml" → "OEBPS/text".
std::string_view folderOf(std::string_view path) {
  // An entry at the root has no slash and gives an empty folder, which resolve takes as the root
  // of the zip.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// An href as the name of an entry: relative to `folder`, its fragment and
// query dropped, escapes decoded, "." and ".." resolved. nullopt for a link
// out of the book (a scheme such as http:); a failure when ".." climbs out.
Result<std::optional<std::string>> resolve(std::string_view folder, std::string_view href) {
  // Cut before decoding, so that an escaped "%23" remains part of the name instead of starting a
  // fragment.
  href = href.substr(0, href.find_first_of("#?"));
  size_t colon = href.find(':');
  // A colon ahead of the first slash marks a scheme. Without a slash, find gives npos, which is
  // greater than the colon's position, so "mailto:x" counts too.
  if (colon != std::string_view::npos && href.find('/') > colon) return std::nullopt;
  // Decoding comes before splitting, so "%2e%2e" climbs just like "..". From the folder
  // "OEBPS/text", "../img/a%20b.png" pops "text" and ends as "OEBPS/img/a b.png". A leading slash
  // starts at the root of the zip instead.
  std::string decoded = percentDecoded(href);
  std::string joined = decoded.starts_with('/') ? decoded : std::string(folder) + "/" + decoded;
  // The parts are views into joined, which must stay unchanged until out is built.
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return Fail("EPUB 中的路径越出了书的范围：" + std::string(href));
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// --- XML helpers -------------------------------------------------------------

std::string_view localName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
bool is(const pugi::xml_node& node, std::string_view local) {
  return node.type() == pugi::node_element && EqualFold(localName(node.name()), local);
}
std::string_view attr(const pugi::xml_node& node, std::string_view local) {
  // The first attribute with this local name wins, so "epub:type" answers to "type". The view
  // points into the document, and a missing attribute looks the same as an empty one.
  for (const pugi::xml_attribute& a : node.attributes())
    if (EqualFold(localName(a.name()), local)) return a.value();
  return {};
}
bool hasToken(std::string_view list, std::string_view token) {
  // Compares whole tokens, case included: "toc" is found in "toc landmarks" but not in
  // "toc-brief".
  while (!list.empty()) {
    size_t blank = list.find_first_of(" \t\r\n");
    if (list.substr(0, blank) == token) return true;
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return false;
}
pugi::xml_node child(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node c : node.children())
    if (is(c, local)) return c;
  return {};
}
// Every element below node named `local`, in document order.
void eachBelow(const pugi::xml_node& node, std::string_view local,
               const std::function<void(const pugi::xml_node&)>& visit) {
  // A match is searched as well, so nested elements of the same name are visited too, the outer
  // one first. A null node has no children, which lets callers pass the result of a failed lookup.
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    if (is(c, local)) visit(c);
    eachBelow(c, local, visit);
  }
}
pugi::xml_node firstBelow(const pugi::xml_node& node, std::string_view local) {
  // The visitor cannot stop the walk, so the guard on found is what keeps the first match. Without
  // a match the result is a null node, which tests false.
  pugi::xml_node found;
  eachBelow(node, local, [&](const pugi::xml_node& n) {
    if (!found) found = n;
  });
  return found;
}

// The text of everything below node, character references decoded.
void gatherText(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      out += c.value();
    else if (c.type() == pugi::node_element)
      gatherText(c, out);
  }
}
std::string textOf(const pugi::xml_node& node) {
  std::string out;
  gatherText(node, out);
  // pugixml decodes numeric references and the five XML entities itself but leaves HTML names such
  // as nbsp as written, hence this further pass.
  return book::DecodeEntities(out);
}

// load_buffer copies the bytes, so the document may outlive the local string. Callers reading
// prose add parse_ws_pcdata: without it a text node of white space only, such as the blank between
// two inline elements, is dropped and the words run together.
Result<pugi::xml_document> parseEntry(Zip& zip, const std::string& name, unsigned flags) {
  ZEL_TRY_ASSIGN(std::string bytes, zip.Read(name));
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes.data(), bytes.size(), flags))
    return Fail("EPUB 中的 " + name + " 不是有效的 XML");
  return doc;
}

// --- the package -------------------------------------------------------------

struct Item {
  std::string path;  // the entry's name, "" for one outside the book
  std::string mediaType;
  std::string properties;
};

// What readPackage takes from the OPF. The ids in spine, tocId and coverId are looked up in items
// only later: Read fails on an unknown spine id, while an unknown tocId or coverId is passed over.
struct Package {
  std::string folder;  // of the OPF
  std::string title, author;
  std::map<std::string, Item> items;  // by id
  std::vector<std::string> spine;     // ids in reading order
  std::string tocId;                  // the spine's NCX
  std::string coverId;                // EPUB 2's <meta name="cover">
};

Result<void> checkDRM(Zip& zip) {
  if (zip.Encrypted() || zip.Has("META-INF/rights.xml")) return Fail(std::string(kDRM));
  if (!zip.Has("META-INF/encryption.xml")) return {};
  ZEL_TRY_ASSIGN(auto doc, parseEntry(zip, "META-INF/encryption.xml", pugi::parse_default));
  // Fonts obfuscated by these two schemes are no DRM: the text stays readable.
  static constexpr std::string_view kFontSchemes[] = {"http://www.idpf.org/2008/embedding",
                                                      "http://ns.adobe.com/pdf/enc#RC"};
  bool drm = false;
  eachBelow(doc, "EncryptedData", [&](const pugi::xml_node& data) {
    // Without an EncryptionMethod the algorithm is empty, matches neither scheme and so counts as
    // DRM.
    std::string_view algorithm = attr(child(data, "EncryptionMethod"), "Algorithm");
    bool font = false;
    for (std::string_view scheme : kFontSchemes) font = font || algorithm == scheme;
    drm = drm || !font;
  });
  if (drm) return Fail(std::string(kDRM));
  return {};
}

Result<std::string> packagePath(Zip& zip) {
  if (!zip.Has("META-INF/container.xml")) return Fail("EPUB 缺少 META-INF/container.xml");
  ZEL_TRY_ASSIGN(auto doc, parseEntry(zip, "META-INF/container.xml", pugi::parse_default));
  std::string path;
  eachBelow(doc, "rootfile", [&](const pugi::xml_node& root) {
    std::string_view type = attr(root, "media-type");
    // The first rootfile that fits wins; one without a media type is taken for an OPF.
    if (path.empty() && (type.empty() || type == "application/oebps-package+xml"))
      path = attr(root, "full-path");
  });
  if (path.empty()) return Fail("EPUB 的 META-INF/container.xml 没有指明 OPF 文件");
  // full-path counts from the root of the zip, hence the empty folder.
  ZEL_TRY_ASSIGN(auto resolved, resolve("", path));
  if (!resolved) return Fail("EPUB 的 META-INF/container.xml 没有指明 OPF 文件");
  return *resolved;
}

Result<Package> readPackage(Zip& zip, const std::string& path) {
  ZEL_TRY_ASSIGN(auto doc, parseEntry(zip, path, pugi::parse_default));
  pugi::xml_node package = firstBelow(doc, "package");
  if (!package) return Fail("EPUB 中的 " + path + " 不是 OPF 文件");
  Package p;
  p.folder = std::string(folderOf(path));
  pugi::xml_node metadata = child(package, "metadata");
  // Searched at any depth, as title and creator may sit in a wrapper inside metadata.
  p.title = textOf(firstBelow(metadata, "title"));
  p.author = textOf(firstBelow(metadata, "creator"));
  eachBelow(metadata, "meta", [&](const pugi::xml_node& meta) {
    if (attr(meta, "name") == "cover" && p.coverId.empty()) p.coverId = attr(meta, "content");
  });
  // The first href that climbs out is remembered and fails the package after the loop, even when
  // the spine does not use that item.
  std::optional<Error> failed;
  for (pugi::xml_node item : child(package, "manifest").children()) {
    if (!is(item, "item")) continue;
    auto resolved = resolve(p.folder, attr(item, "href"));
    if (!resolved) {
      if (!failed) failed = resolved.error();
      continue;
    }
    // A link out of the book is kept with an empty path, so its id stays known and Read skips it
    // instead of reporting a missing item. A repeated id replaces the earlier item.
    p.items[std::string(attr(item, "id"))] =
        Item{resolved->value_or(""), std::string(attr(item, "media-type")),
             std::string(attr(item, "properties"))};
  }
  if (failed) return std::unexpected(*failed);
  pugi::xml_node spine = child(package, "spine");
  p.tocId = attr(spine, "toc");
  for (pugi::xml_node ref : spine.children())
    if (is(ref, "itemref") && attr(ref, "linear") != "no") p.spine.emplace_back(attr(ref, "idref"));
  if (p.spine.empty()) return Fail("EPUB 的目录（spine）是空的：没有可读的章节");
  return p;
}

// The titles the navigation document (else the NCX) gives documents, by
// entry name; the first title of a document wins. Empty when there is none.
std::map<std::string, std::string> readTitles(Zip& zip, const Package& p) {
  std::map<std::string, std::string> titles;
  auto add = [&](std::string_view folder, std::string_view href, std::string title) {
    auto path = resolve(folder, href);
    // resolve drops the fragment, so "c1.xhtml#s2" falls under "c1.xhtml" and only the first title
    // stands. A bad href is passed over here, not reported.
    if (path && *path && !titles.contains(**path)) titles[**path] = std::move(title);
  };
  // Candidates come in id order. One that does not parse or yields no titles gives way to the
  // next, and at last to the NCX.
  for (const auto& [id, item] : p.items) {
    if (!hasToken(item.properties, "nav") || item.path.empty() || !zip.Has(item.path)) continue;
    auto doc = parseEntry(zip, item.path, pugi::parse_default | pugi::parse_ws_pcdata);
    if (!doc) continue;
    pugi::xml_node toc;
    eachBelow(*doc, "nav", [&](const pugi::xml_node& nav) {
      // The first nav stands until one typed "toc" appears, and that one is not replaced. A page
      // list placed ahead of the contents therefore does not win.
      if (!toc || (hasToken(attr(nav, "type"), "toc") && !hasToken(attr(toc, "type"), "toc")))
        toc = nav;
    });
    eachBelow(toc, "a", [&](const pugi::xml_node& a) {
      add(folderOf(item.path), attr(a, "href"), textOf(a));
    });
    if (!titles.empty()) return titles;
  }
  std::string ncx;
  // The spine's own reference goes first; failing that, the first item by id with the NCX media
  // type is used.
  if (auto it = p.items.find(p.tocId); it != p.items.end()) ncx = it->second.path;
  for (const auto& [id, item] : p.items)
    if (ncx.empty() && item.mediaType == "application/x-dtbncx+xml") ncx = item.path;
  if (ncx.empty() || !zip.Has(ncx)) return titles;
  auto doc = parseEntry(zip, ncx, pugi::parse_default);
  if (!doc) return titles;
  // Outer points are visited before nested ones: when a part and its first chapter link to the
  // same document, the part's title is kept.
  eachBelow(*doc, "navPoint", [&](const pugi::xml_node& point) {
    add(folderOf(ncx), attr(child(point, "content"), "src"),
        textOf(child(child(point, "navLabel"), "text")));
  });
  return titles;
}

// --- XHTML -------------------------------------------------------------------

bool isBlockElement(std::string_view name) {
  // Headings and tr are absent because Walker::walk handles them before it asks here; it adds
  // aside itself.
  static constexpr std::string_view kBlocks[] = {
      "p",      "div",     "li",      "blockquote", "section",    "article", "header",
      "footer", "dd",      "dt",      "figure",     "figcaption", "pre",     "table",
      "ul",     "ol",      "dl",      "hr",         "nav",        "main",    "body",
      "center", "address", "caption", "tbody",      "thead",      "tfoot"};
  for (std::string_view b : kBlocks)
    if (EqualFold(name, b)) return true;
  return false;
}

// True for an element whose whole subtree stays unread, as walk returns before reaching its
// children.
bool isSkipped(const pugi::xml_node& node) {
  static constexpr std::string_view kSkipped[] = {"head", "script",   "style", "rt",  "rp",
                                                  "rtc",  "noscript", "img",   "svg", "title"};
  std::string_view name = localName(node.name());
  for (std::string_view s : kSkipped)
    if (EqualFold(name, s)) return true;
  std::string_view type = attr(node, "type");
  if (EqualFold(name, "a") && hasToken(type, "noteref")) return true;
  if (EqualFold(name, "aside") &&
      (hasToken(type, "footnote") || hasToken(type, "endnote") || hasToken(type, "rearnote")))
    return true;
  // A note mark: <sup><a href="#n1">1</a></sup> or <a href="#n1"><sup>1</sup></a>.
  if (EqualFold(name, "sup") && firstBelow(node, "a")) return true;
  // Only a link with a fragment counts as a note mark here. A sup without any link, such as an
  // exponent, is still read.
  if (EqualFold(name, "a") && firstBelow(node, "sup") &&
      std::string_view(attr(node, "href")).find('#') != std::string_view::npos)
    return true;
  return false;
}

// One document's text, walked into the builder.
struct Walker {
  book::Builder& builder;
  // Text of the paragraph in progress; entities are decoded when it leaves through flush or
  // gather.
  std::string text;
  // A counter and not a flag, because a heading inside a table cell nests one gather in another.
  int gathering = 0;  // inside a heading or table cell: blocks only break lines

  void flush() {
    if (gathering > 0) {
      text += '\n';
      return;
    }
    if (!text.empty()) builder.Paragraph(book::DecodeEntities(text));
    text.clear();
  }

  // Text as HTML lays it out: a run of white space with a line break in it
  // stays a line break (Normalize then joins it by its CJK rule), else one blank.
  void addText(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r') {
        // The run is consumed whole, and a single line break anywhere in it decides the result.
        // Runs are not merged across calls, so blanks at the edges of neighbouring nodes each
        // leave a character.
        bool newline = false;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
          newline = newline || s[i] == '\n' || s[i] == '\r', ++i;
        text += newline ? '\n' : ' ';
        continue;
      }
      text += s[i++];
    }
  }

  // Returns the text below node as one string without handing any to the builder. The caller's
  // unfinished text is set aside and put back, so a nested call cannot mix with it.
  std::string gather(const pugi::xml_node& node) {
    std::string saved = std::move(text);
    text.clear();
    ++gathering;
    walkChildren(node);
    --gathering;
    std::string out = book::DecodeEntities(text);
    text = std::move(saved);
    return out;
  }

  void walkChildren(const pugi::xml_node& node) {
    for (pugi::xml_node c : node.children()) walk(c);
  }

  void walk(const pugi::xml_node& node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      addText(node.value());
      return;
    }
    if (node.type() != pugi::node_element || isSkipped(node)) return;
    std::string_view name = localName(node.name());
    if (EqualFold(name, "br")) {
      text += '\n';
      return;
    }
    // The digit test keeps hr, also two letters beginning with h, out of this branch.
    if (name.size() == 2 && (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' &&
        name[1] <= '6') {
      // Sends the text before the heading out first, so that the builder receives blocks in
      // document order.
      flush();
      std::string heading = gather(node);
      // gather has already lowered the counter again, so a positive value means that this heading
      // itself lies in a cell or another heading. Its text then joins the outer text instead of
      // opening a chapter or section.
      if (gathering > 0)
        text += heading;
      else if (name[1] <= '2')
        builder.Heading(heading);
      else
        builder.Section(heading);
      return;
    }
    // A row of a table nested in a cell does not enter here; its text becomes part of the outer
    // cell.
    if (EqualFold(name, "tr") && gathering == 0) {
      flush();
      std::string row;
      for (pugi::xml_node cell : node.children()) {
        if (!is(cell, "td") && !is(cell, "th")) continue;
        std::string t = gather(cell);
        std::string_view trimmed = TrimSpace(t);
        // Empty cells are left out before the separator is added: "A", "", "B" gives "A，B".
        if (trimmed.empty()) continue;
        if (!row.empty()) row += "，";
        row += trimmed;
      }
      if (!row.empty()) builder.Paragraph(row);
      return;
    }
    // Flushing on both sides keeps loose text apart: a div holding "intro", a p with "one", then
    // "tail" gives three paragraphs. Inline elements do not flush, so their text runs on.
    const bool block = isBlockElement(name) || EqualFold(name, "aside");
    if (block) flush();
    walkChildren(node);
    if (block) flush();
  }
};

// A missing media type is accepted as XHTML; other types in the spine, such as an SVG page, are
// skipped by Read without an error.
bool isXHTML(const Item& item) {
  return item.mediaType == "application/xhtml+xml" || item.mediaType == "text/html" ||
         item.mediaType.empty();
}

}  // namespace

Result<book::Book> Read(std::string_view bytes, const book::Options& options,
                        const Limits& limits) {
  ZEL_TRY_ASSIGN(Zip zip, Zip::Open(bytes, limits.maxEntries, limits.maxBytes));
  // Checked before the package is parsed, so that a protected book is reported as DRM and not as
  // broken XML.
  ZEL_TRY(checkDRM(zip));
  ZEL_TRY_ASSIGN(std::string opf, packagePath(zip));
  if (!zip.Has(opf)) return Fail("EPUB 缺少 OPF 文件：" + opf);
  ZEL_TRY_ASSIGN(const Package p, readPackage(zip, opf));
  std::map<std::string, std::string> titles = readTitles(zip, p);

  book::Builder builder(options);
  for (const std::string& id : p.spine) {
    auto it = p.items.find(id);
    if (it == p.items.end()) return Fail("EPUB 的目录（spine）指向不存在的条目：" + id);
    const Item& item = it->second;
    if (item.path.empty() || !isXHTML(item)) continue;
    ZEL_TRY_ASSIGN(auto doc,
                   parseEntry(zip, item.path, pugi::parse_default | pugi::parse_ws_pcdata));
    // Without a title no chapter is started, and the text goes on in the chapter the builder has
    // open.
    if (auto title = titles.find(item.path); title != titles.end())
      builder.StartChapter(title->second);
    Walker walker{builder, {}, 0};
    pugi::xml_node body = firstBelow(doc, "body");
    // A document without a body is walked from its root element, where isSkipped still leaves out
    // the head.
    walker.walkChildren(body ? body : doc.document_element());
    // Text after the last block has no closing element to flush it and would be lost with this
    // Walker.
    walker.flush();
  }

  book::Book book = builder.Finish(book::DecodeEntities(p.title));
  book.author = std::string(TrimSpace(p.author));
  // The cover: EPUB 3 marks its item, EPUB 2 names it in a <meta>.
  const Item* cover = nullptr;
  for (const auto& [id, item] : p.items)
    if (!cover && hasToken(item.properties, "cover-image")) cover = &item;
  if (auto it = p.items.find(p.coverId); !cover && it != p.items.end()) cover = &it->second;
  // A cover absent from the zip is passed over, but one that is present and cannot be read fails
  // the whole book.
  if (cover != nullptr && !cover->path.empty() && zip.Has(cover->path)) {
    ZEL_TRY_ASSIGN(std::string image, zip.Read(cover->path));
    book.cover = std::move(image);
    book.coverType = cover->mediaType;
  }
  return book;
}

}  // namespace zel::epub
