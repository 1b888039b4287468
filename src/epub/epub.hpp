// EPUB read as a listener hears it: the documents of its spine as a book.
// The file's bytes come in; entries are looked up only inside the zip, never
// used as file names. Knows no service and does no I/O.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "book/book.hpp"

namespace zel::epub {

// What an EPUB may cost to read; beyond either it is refused (a zip bomb).
struct Limits {
  size_t maxBytes = size_t{256} << 20;  // inflated bytes: the entries' sizes
                                        // together, and what is inflated
  size_t maxEntries = 10000;
};

// An EPUB 2 or 3 (its bytes, as read from the file) as a book:
// - META-INF/container.xml names the package (OPF); its metadata give the
//   title (else options.title), the first author and the cover image (EPUB 3
//   "cover-image", else EPUB 2 <meta name="cover">), bytes and media type.
// - The spine's XHTML documents in reading order (linear="no" ones left out).
//   A document that the navigation document (EPUB 3 nav, its "toc" nav) or
//   else the NCX (EPUB 2) names starts a chapter with that title; one it
//   does not name continues the chapter before it (a chapter split into
//   files). Inside a document h1 and h2 are headings (the first one, before
//   any text, heads the document's chapter; a later one starts a chapter of
//   its own, as does any in a document without a title), h3-h6 section
//   headings; p, div, li, blockquote and the like are paragraphs, a table row
//   one paragraph of its cells joined with "，". Ruby reads its base text (rt
//   and rp left out); footnote references (epub:type="noteref" links, links
//   around or inside <sup>) and footnote asides, images, scripts and styles
//   are not read. A missing or unreadable navigation document only loses the
//   titles. Then every block follows book::Builder's rules.
// - Hrefs are resolved against their document's folder inside the zip
//   (percent escapes decoded, "#fragment" dropped); one that climbs out of
//   the zip with "../" is refused.
// Fails, in Chinese naming what is wrong, on: bytes that are no zip; more
// than limits.maxEntries entries or more than limits.maxBytes inflated;
// DRM ("EPUB 受 DRM 保护，无法读取": META-INF/rights.xml, an encryption.xml
// naming content that is more than obfuscated fonts, or encrypted entries); a
// missing container, package or spine document; XML that does not parse; a
// damaged entry; a spine with nothing in it.
Result<book::Book> Read(std::string_view bytes, const book::Options& options,
                        const Limits& limits = {});

}  // namespace zel::epub
