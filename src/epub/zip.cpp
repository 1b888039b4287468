// The in-memory zip reader: minizip's unzip over an ioapi that reads a byte
// range, so that no entry ever meets the file system.
#include "epub/zip.hpp"

#include <minizip/unzip.h>

#include <cstring>
#include <vector>

namespace zel::epub::detail {

namespace {

// Reads a zip from a byte range by giving minizip a set of callbacks in place of file access.
// Zip::Open walks the central directory once, checks the limits and records where each name lies;
// Zip::Read then jumps to that place and inflates the entry against a budget shared by all reads.
// Both use the one unzFile in Handle, which has a single current entry, so reads must follow one
// another. The caller's bytes are not copied and must outlive the Zip.
struct Memory {
  std::string_view bytes;
};
// One open stream over the bytes, created by memOpen and deleted by memClose. pos stays within 0
// to the size, so the subtraction in memRead cannot wrap.
struct Cursor {
  const Memory* memory = nullptr;
  ZPOS64_T pos = 0;
};

voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int mode) {
  // Only plain reading is granted. The file name is ignored, as the data comes from opaque.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return new Cursor{static_cast<const Memory*>(opaque), 0};
}
uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* c = static_cast<Cursor*>(stream);
  const ZPOS64_T total = c->memory->bytes.size();
  if (c->pos >= total) return 0;
  const ZPOS64_T n = std::min<ZPOS64_T>(size, total - c->pos);
  std::memcpy(buf, c->memory->bytes.data() + c->pos, static_cast<size_t>(n));
  c->pos += n;
  return static_cast<uLong>(n);
}
uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->pos; }
long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* c = static_cast<Cursor*>(stream);
  const ZPOS64_T total = c->memory->bytes.size();
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR)
    base = c->pos;
  else if (origin == ZLIB_FILEFUNC_SEEK_END)
    base = total;
  else if (origin != ZLIB_FILEFUNC_SEEK_SET)
    return -1;
  // Written as a subtraction so that the sum cannot overflow. With 100 bytes, an offset of 20 from
  // position 90 fails because 90 > 80; landing exactly on the end is allowed.
  if (offset > total || base > total - offset) return -1;
  c->pos = base + offset;
  return 0;
}
int ZCALLBACK memClose(voidpf, voidpf stream) {
  delete static_cast<Cursor*>(stream);
  return 0;
}
int ZCALLBACK memError(voidpf, voidpf) { return 0; }

std::string damaged(const std::string& name) { return "EPUB 已损坏，无法读取其中的 " + name; }

}  // namespace

// Lives on the heap because minizip keeps a pointer to memory, which must not change when a Zip is
// moved. unzClose runs in the destructor's body, while memory still exists.
struct Zip::Handle {
  Memory memory;
  unzFile file = nullptr;
  ~Handle() {
    if (file != nullptr) unzClose(file);
  }
};

Zip::Zip() : handle_(std::make_unique<Handle>()) {}
Zip::Zip(Zip&&) noexcept = default;
Zip& Zip::operator=(Zip&&) noexcept = default;
Zip::~Zip() = default;

std::string TooLargeText(size_t maxBytes) {
  // The shift rounds down to whole MiB: 256 << 20 prints as 256.
  return "EPUB 解压后超过 " + std::to_string(maxBytes >> 20) + " MiB，拒绝读取";
}

Result<Zip> Zip::Open(std::string_view bytes, size_t maxEntries, size_t maxBytes) {
  Zip zip;
  zip.handle_->memory.bytes = bytes;
  zip.maxBytes_ = maxBytes;
  zip.budget_ = maxBytes;
  zlib_filefunc64_def io{};
  io.zopen64_file = memOpen;
  io.zread_file = memRead;
  io.zwrite_file = memWrite;
  io.ztell64_file = memTell;
  io.zseek64_file = memSeek;
  io.zclose_file = memClose;
  io.zerror_file = memError;
  io.opaque = &zip.handle_->memory;
  zip.handle_->file = unzOpen2_64("epub", &io);
  if (zip.handle_->file == nullptr) return Fail("不是有效的 EPUB 文件：无法作为 ZIP 打开");
  unzFile f = zip.handle_->file;

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(f, &global) != UNZ_OK) return Fail("不是有效的 EPUB 文件：ZIP 目录已损坏");
  auto tooMany = [&] {
    return Fail("EPUB 中的文件超过 " + std::to_string(maxEntries) + " 个，拒绝读取");
  };
  // Refuses early on the count the archive states; the loop also checks the names it has
  // collected.
  if (global.number_entry > maxEntries) return tooMany();
  unsigned long long declared = 0;
  std::vector<char> name;
  for (int rc = unzGoToFirstFile(f); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(f)) {
    if (rc != UNZ_OK) return Fail("不是有效的 EPUB 文件：ZIP 目录已损坏");
    if (zip.entries_.size() >= maxEntries) return tooMany();
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(f, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      return Fail("不是有效的 EPUB 文件：ZIP 目录已损坏");
    // The first call gave the length, the second fetches the name. The extra byte leaves room for
    // the terminator.
    name.assign(info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(f, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
      return Fail("不是有效的 EPUB 文件：ZIP 目录已损坏");
    // Declared sizes are summed before anything is inflated: with a limit of 256 MiB, two entries
    // of 200 MiB fail at the second.
    declared += info.uncompressed_size;
    if (declared > maxBytes) return Fail(TooLargeText(maxBytes));
    // Bit 0 of an entry's flags marks it as encrypted in the zip format.
    if ((info.flag & 1) != 0) zip.encrypted_ = true;
    unz64_file_pos pos{};
    if (unzGetFilePos64(f, &pos) != UNZ_OK) return Fail("不是有效的 EPUB 文件：ZIP 目录已损坏");
    // emplace keeps the first of several entries with the same name.
    zip.entries_.emplace(std::string(name.data(), info.size_filename),
                         Position{pos.pos_in_zip_directory, pos.num_of_file});
  }
  return zip;
}

Result<std::string> Zip::Read(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return Fail("EPUB 缺少文件：" + name);
  unzFile f = handle_->file;
  unz64_file_pos pos{it->second.dirOffset, it->second.fileNumber};
  if (unzGoToFilePos64(f, &pos) != UNZ_OK || unzOpenCurrentFile(f) != UNZ_OK)
    return Fail(damaged(name));
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    int n = unzReadCurrentFile(f, chunk, sizeof chunk);
    if (n < 0) {
      unzCloseCurrentFile(f);
      return Fail(damaged(name));
    }
    if (n == 0) break;
    // Counts what really comes out, whatever size was declared. The budget is not refilled, so an
    // entry read twice is charged twice.
    if (static_cast<size_t>(n) > budget_) {
      unzCloseCurrentFile(f);
      return Fail(TooLargeText(maxBytes_));
    }
    budget_ -= static_cast<size_t>(n);
    out.append(chunk, static_cast<size_t>(n));
  }
  // Closing a fully read entry is where minizip reports a wrong checksum, so this result decides
  // whether out is returned.
  if (unzCloseCurrentFile(f) != UNZ_OK) return Fail(damaged(name));
  return out;
}

}  // namespace zel::epub::detail
