// One article from text to output: the plan, the pieces synthesized side by
// side by worker threads with their own clients, and the results put out in
// order, as URLs, as JSON, or joined into one MP3 with subtitles. For an MP3
// every piece's audio is kept in the cache as it comes, so a failed or
// interrupted run is finished by running it again without paying twice, and
// so is a run for another output or format of the same text.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <system_error>
#include <thread>

#include "api/client.hpp"
#include "article/article.hpp"
#include "article/piece_store.hpp"
#include "article/plan.hpp"
#include "article/progress.hpp"
#include "article/scheduler.hpp"
#include "article/timing.hpp"
#include "base/text.hpp"
#include "book/lexicon.hpp"
#include "cache/cache.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "http/retry_after.hpp"
#include "json/json.hpp"
#include "mp3/mp3.hpp"
#include "platform/platform.hpp"
#include "subs/subs.hpp"
#include "tags/tags.hpp"

namespace zel::article {

namespace {

using namespace std::chrono_literals;

// A piece is a few minutes of speech at most; anything far larger is no MP3 of it.
constexpr size_t kMaxPieceBytes = 64 << 20;
constexpr std::chrono::seconds kMaxRetryWait{60};
constexpr std::chrono::seconds kDownloadStall{60};
constexpr auto kProgressEvery = 100ms;
// Pieces held in memory ahead of the one being written to standard output,
// per job in flight.
constexpr size_t kStreamWindowPerJob = 2;
// The pace of speech at speed 1, for the estimate of a plan's length.
constexpr double kCharsPerMinute = 240;
// How long the pieces in flight may take to finish after the user stopped
// the run (or the reader of standard output went away).
constexpr std::chrono::seconds kStopGrace{30};
// How often a worker looks again at a piece another run is making.
constexpr auto kClaimPoll = 100ms;
// A pronunciation list is a few thousand lines; far more is no list.
constexpr size_t kMaxLexiconBytes = 4 << 20;
constexpr const char* kPlaylistName = "playlist.m3u8";

// Whether two names given for targets lead to one file: the same existing
// file, or, for files yet to be made, the same name once "./" is dropped.
bool sameTarget(const std::string& a, const std::string& b) {
  if (platform::SameFile(a, b)) return true;
  auto plain = [](std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
  };
  return plain(a) == plain(b);
}

std::string pieceLabel(size_t index) { return "第 " + std::to_string(index + 1) + " 段："; }

// A --subs value's format: a file's extension, or with --split a format's
// own name.
std::optional<subs::Format> subsFormatOf(const JobOptions& opts, const std::string& value) {
  if (opts.split.empty()) return subs::FormatOf(value);
  if (value.find_first_of("./\\") != std::string::npos) return std::nullopt;
  return subs::FormatOf("." + value);
}

// The folder `dir` and a name in it.
std::string inFolder(const std::string& dir, const std::string& name) {
  if (dir.ends_with('/') || dir.ends_with('\\')) return dir + name;
  return dir + "/" + name;
}

enum class Output {
  kURLs,    // each piece's URL, in order
  kJSON,    // the replies as one JSON array
  kFile,    // one MP3 in a file, joined from the pieces kept in the store
  kStream,  // one MP3 on standard output, written as the pieces come
};

// The pieces' progress, shared by the workers and the thread that writes the
// output.
struct WorkQueue {
  std::mutex mu;
  std::condition_variable changed;
  bool stop = false;
  size_t next = 0;     // the next piece to hand out
  size_t written = 0;  // pieces put out so far, in order
  size_t done = 0;     // pieces finished, in any order, and their characters
  size_t doneChars = 0;
  std::vector<bool> finished;
  std::optional<Scheduler> scheduler;  // who sends what when
  std::vector<api::TTSResponse> replies;
  std::vector<std::string> audio;  // kStream: a piece's bytes until written
  std::optional<std::pair<size_t, Error>> failure;

  size_t running = 0;  // workers not returned yet

  // Waits for `wait` unless a piece fails first; false when one did. The
  // wait is on the condition variable's own clock, not the Io's: a failure
  // in another worker must be able to cut it short. A stop asked for by the
  // user does not: a piece paid for is finished.
  bool Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu);
    return !changed.wait_for(lock, wait, [&] { return failure.has_value(); });
  }
};

// What a worker needs to turn one piece into its result.
struct PieceWork {
  const JobOptions& opts;
  const std::string& apiBase;
  const std::string& key;
  const cli::Io& io;  // its environment: the workers' proxy settings
  const std::vector<split::Piece>& pieces;
  Output output;
  PieceStore* store;  // where the audio goes: kFile, and kStream when cached
  size_t window = 0;  // kStream: pieces held at most; 0 for no limit
};

// How long to wait before download number `attempt` (counting from 1)
// again: 1, 2, 4 ... s with jitter.
std::chrono::milliseconds backoff(int attempt) {
  thread_local std::mt19937 random{std::random_device{}()};
  auto base = std::chrono::milliseconds(1000) * (1LL << std::min(attempt - 1, 6));
  std::uniform_int_distribution<long long> jitter(0, base.count() / 4);
  return std::min<std::chrono::milliseconds>(base + std::chrono::milliseconds(jitter(random)),
                                             kMaxRetryWait);
}

// The wait a busy answer asked for, if it asked for one the header says.
std::optional<std::chrono::seconds> askedWait(const api::APIError& busy) {
  if (busy.RetryAfter.empty()) return std::nullopt;
  return http::ParseRetryAfter(busy.RetryAfter, std::chrono::system_clock::now());
}

// The MP3 at `url`, whole, into `body` (the worker's own buffer, reused from
// piece to piece so that memory does not grow with their number): a plain
// GET, tried again on any failure of the connection and on a server error;
// `answered` is the last answer's status (0 for none).
Result<> download(const PieceWork& work, WorkQueue& queue, http::Client& client,
                  const std::string& url, std::string& body, int& answered) {
  for (int attempt = 1;; ++attempt) {
    body.clear();
    http::Request request;
    request.url = url;
    bool serverError = false;
    answered = 0;
    Result<int> got = client.Stream(
        request,
        [&](int status, const http::Headers& headers) -> Result<> {
          answered = status;
          serverError = status >= 500;
          if (status != 200) return Fail("HTTP " + std::to_string(status));
          // Room for the whole piece at once, rather than by doubling.
          if (std::optional<size_t> n = http::BodyLength(headers))
            body.reserve(std::min(*n, kMaxPieceBytes));
          return {};
        },
        [&](std::string_view chunk) -> Result<> {
          if (body.size() + chunk.size() > kMaxPieceBytes)
            return Fail("文件大于 " + std::to_string(kMaxPieceBytes >> 20) + " MiB");
          body.append(chunk);
          return {};
        });
    if (got) {
      // A body that ends inside a frame was cut short on its way, whatever
      // the server said of its length: it is fetched again.
      Result<mp3::Stats> frames = mp3::Read(body);
      if (frames || !frames.error().Find<mp3::Incomplete>()) return {};
      got = std::unexpected(std::move(frames.error()));
    }
    bool again = serverError || got.error().Find<http::Failure>() != nullptr ||
                 got.error().Find<mp3::Incomplete>() != nullptr;
    if (attempt > work.opts.retries || !again) return std::unexpected(std::move(got.error()));
    if (!queue.Pause(backoff(attempt))) return std::unexpected(std::move(got.error()));
  }
}

// A piece's audio, downloaded and checked to hold whole frames, kept in the
// store and, for standard output, held for writing.
Result<> keepAudio(const PieceWork& work, WorkQueue& queue, std::string& audio, size_t index) {
  if (Result<mp3::Stats> frames = mp3::Read(audio); !frames)
    return std::unexpected(Wrap("下载失败：", std::move(frames.error())));
  if (work.store)
    if (Result<> kept = work.store->Keep(index, audio); !kept)
      return std::unexpected(Wrap("缓存写入失败：", std::move(kept.error())));
  if (work.output == Output::kStream) {
    std::lock_guard lock(queue.mu);
    queue.audio[index] = std::move(audio);
  }
  return {};
}

// One piece from its reply to its result: the reply itself, or for an MP3
// output its audio. When the audio cannot be had, the URL is kept instead,
// for the rerun to fetch: the synthesis was paid for.
Result<> finishPiece(const PieceWork& work, WorkQueue& queue, http::Client& downloads,
                     std::string& audio, size_t index, api::TTSResponse reply) {
  if (reply.URL.empty()) return Fail("服务的回复里没有音频 URL，请稍后重试");
  if (work.output == Output::kURLs || work.output == Output::kJSON) {
    std::lock_guard lock(queue.mu);
    queue.replies[index] = std::move(reply);
    return {};
  }
  int status = 0;
  Result<> got = download(work, queue, downloads, reply.URL, audio, status);
  if (!got) got = std::unexpected(Wrap("下载失败：", std::move(got.error())));
  if (got) got = keepAudio(work, queue, audio, index);
  if (got) return {};
  if (work.store) work.store->KeepURL(index, reply.URL);
  return got;
}

// What a worker found of a piece before paying for it.
enum class Found { kStop, kDone, kNothing };

// Claims piece `index` in the store, waiting while another run is making
// it, then looks again for what that run (or an earlier one) left: the
// audio, or the URL of audio paid for, fetched now unless it is gone.
Result<Found> findBeforePaying(const PieceWork& work, WorkQueue& queue, http::Client& downloads,
                               std::string& audio, size_t index,
                               std::optional<PieceStore::Claim>& claim) {
  if (!work.store || !work.store->Lasting()) return Found::kNothing;
  for (;;) {
    Result<std::optional<PieceStore::Claim>> got = work.store->ClaimPiece(index);
    if (!got) return std::unexpected(Wrap("缓存不可用：", std::move(got.error())));
    if (*got) {
      claim.emplace(std::move(**got));
      break;
    }
    std::unique_lock lock(queue.mu);
    if (queue.changed.wait_for(lock, kClaimPoll, [&] { return queue.stop; })) return Found::kStop;
  }
  if (work.store->Find(index, audio)) {
    if (work.output == Output::kStream) {
      std::lock_guard lock(queue.mu);
      queue.audio[index] = std::move(audio);
    }
    return Found::kDone;
  }
  std::optional<std::string> url = work.store->PendingURL(index);
  if (!url) return Found::kNothing;
  int status = 0;
  Result<> got = download(work, queue, downloads, *url, audio, status);
  if (!got && (status == 404 || status == 410)) {
    work.store->DropURL(index);  // expired: only a new synthesis brings the audio
    return Found::kNothing;
  }
  if (!got) return std::unexpected(Wrap("下载失败：", std::move(got.error())));
  ZEL_TRY(keepAudio(work, queue, audio, index));
  return Found::kDone;
}

// The next piece this worker sends, when the scheduler lets it; nullopt
// when the job stops or nothing is left to start.
std::optional<size_t> takePiece(const PieceWork& work, WorkQueue& queue) {
  std::unique_lock lock(queue.mu);
  for (;;) {
    if (queue.stop) return std::nullopt;
    size_t below = work.window == 0 ? SIZE_MAX : queue.written + work.window;
    platform::Clock::time_point now = work.io.now();
    Scheduler::Next next = queue.scheduler->Take(now, below);
    switch (next.kind) {
      case Scheduler::Next::Kind::kStart:
        return next.piece;
      case Scheduler::Next::Kind::kNone:
        return std::nullopt;
      case Scheduler::Next::Kind::kWait:
        queue.changed.wait_for(lock, next.until - now);
        break;
      case Scheduler::Next::Kind::kIdle:
        queue.changed.wait(lock);
        break;
    }
  }
}

// A worker thread: sends the pieces the scheduler hands it, one at a time,
// until none is left or the job stops. A synthesis that may have been
// carried out is never sent again: it would be paid for twice.
void workerLoop(const PieceWork& work, WorkQueue& queue) {
  api::Client api = api::New(work.apiBase, work.key, work.io.getenv);
  http::Limits limits;
  limits.total = std::nullopt;
  limits.stall = kDownloadStall;
  http::Client downloads(limits, work.io.getenv, api::UserAgent());
  std::string audio;
  struct Leaving {
    WorkQueue& queue;
    ~Leaving() {
      std::lock_guard lock(queue.mu);
      queue.running--;
      queue.changed.notify_all();
    }
  } leaving{queue};
  while (std::optional<size_t> index = takePiece(work, queue)) {
    std::optional<PieceStore::Claim> claim;  // held until the piece is done
    Result<Found> found = findBeforePaying(work, queue, downloads, audio, *index, claim);
    if (found && *found == Found::kStop) break;
    Result<> done;
    if (!found) {
      done = std::unexpected(std::move(found.error()));
    } else if (*found == Found::kDone) {
      done = {};
    } else if (Result<api::TTSResponse> reply =
                   api.TTS(work.pieces[*index].text, work.opts.voice, work.opts.speed);
               reply) {
      done = finishPiece(work, queue, downloads, audio, *index, std::move(*reply));
    } else if (api::NotCarriedOut(reply.error())) {
      const api::APIError* busy = reply.error().Find<api::APIError>();
      std::lock_guard lock(queue.mu);
      bool again = busy ? queue.scheduler->Busy(*index, work.io.now(), askedWait(*busy))
                        : queue.scheduler->Unreached(*index, work.io.now());
      queue.changed.notify_all();
      if (again) continue;
      if (!queue.failure) queue.failure.emplace(*index, std::move(reply.error()));
      queue.scheduler->Stop();
      queue.stop = true;
      continue;
    } else {
      done = std::unexpected(std::move(reply.error()));
    }
    std::lock_guard lock(queue.mu);
    if (done) {
      queue.scheduler->Succeeded(*index, work.io.now());
      queue.finished[*index] = true;
      queue.done++;
      queue.doneChars += work.pieces[*index].chars;
    } else {
      queue.scheduler->Failed(*index);
      if (!queue.failure) queue.failure.emplace(*index, std::move(done.error()));
      queue.stop = true;
    }
    queue.changed.notify_all();
  }
}

// The subtitles of every piece, its cues timed within it (`cues[i]`) and
// moved by where it starts in the joined audio, written a piece at a time.
Result<> writeSubs(platform::AtomicFile& file, subs::Format format,
                   const std::vector<std::vector<subs::Cue>>& cues,
                   const std::vector<mp3::Stats>& stats, size_t* written) {
  std::string out = subs::Header(format);
  uint64_t samples = 0;
  size_t index = 0;
  for (size_t i = 0; i < cues.size() && i < stats.size(); ++i) {
    uint64_t rate = stats[i].format.sampleRate > 0 ? stats[i].format.sampleRate : 1;
    auto start =
        static_cast<int64_t>(samples / rate * 1'000'000 + samples % rate * 1'000'000 / rate);
    samples += stats[i].samples;
    for (subs::Cue cue : cues[i]) {
      cue.startMicros += start;
      cue.endMicros += start;
      out += subs::Render(format, ++index, cue);
    }
    if (out.size() >= 64 * 1024) {
      ZEL_TRY(file.Write(out));
      out.clear();
    }
  }
  ZEL_TRY(file.Write(out));
  *written = index;
  return file.Commit();
}

// One run of one article, in the steps README describes: check what was
// asked, plan the pieces, try the targets, find the pieces kept by an
// earlier run, check the balance, synthesize the rest side by side while the
// results go out in order, then write the joined file and its subtitles.
class ArticleJob {
 public:
  ArticleJob(const JobOptions& opts, const std::string& apiBase, const cli::Io& io)
      : opts_(opts), apiBase_(apiBase), io_(io) {}

  Result<> Run(std::string bytes) {
    ZEL_TRY(checkOptions());
    if (opts_.input.empty()) {
      ZEL_TRY_ASSIGN(
          std::vector<split::Piece> planned,
          PlanPieces(std::move(bytes), static_cast<size_t>(opts_.maxChars), opts_.encoding, io_));
      pieces_ = std::move(planned);
    } else {
      ZEL_TRY(planBook(std::move(bytes)));
    }
    if (opts_.dryRun) {
      printPlan();
      return {};
    }
    ZEL_TRY_ASSIGN(std::string key, config::ResolveAPIKey(io_.getenv));
    key_ = std::move(key);
    output_ = opts_.json          ? Output::kJSON
              : opts_.out.empty() ? Output::kURLs
              : opts_.out == "-"  ? Output::kStream
                                  : Output::kFile;
    if (output_ == Output::kStream && platform::StdoutIsTerminal())
      return Fail("标准输出是终端，不能写入 mp3 数据；请用 -o 文件名 或接管道");
    ZEL_TRY(checkTargets());
    ZEL_TRY(tryTargets());
    ZEL_TRY(prepareTag());
    findKeptPieces();
    Result<> ran = checkBalance();
    if (ran) ran = synthesizeInOrder();
    if (ran && queue_.written < pieces_.size())
      return {};  // the reader of standard output has gone
    if (ran) ran = writeResults();
    if (!ran && !ran.error().Find<Stopped>())
      return std::unexpected(notingKept(std::move(ran.error())));
    return ran;
  }

  // Whether workers were let go still running, after a stop's grace period.
  bool Abandoned() const { return abandoned_; }

 private:
  Result<> checkOptions() {
    ZEL_TRY(CheckOptions(opts_));
    pauses_.paragraphMicros = std::llround(opts_.pauseParagraph * 1e6);
    pauses_.cueChars = static_cast<size_t>(opts_.cueChars);
    for (const std::string& name : opts_.subs) subsFormats_.push_back(*subsFormatOf(opts_, name));
    return {};
  }

  // The book's pieces, and what they send once the pronunciation list has
  // been applied (the list is read first: a bad line fails before the text
  // is even read).
  Result<> planBook(std::string bytes) {
    ZEL_TRY_ASSIGN(std::optional<book::Lexicon> lexicon, loadLexicon());
    ReadOptions read{.input = opts_.input,
                     .format = opts_.format,
                     .encoding = opts_.encoding,
                     .chapterPattern = opts_.chapterPattern,
                     .readLinks = opts_.urls == "read",
                     .readCode = opts_.code == "read"};
    ZEL_TRY_ASSIGN(BookPlan planned,
                   PlanBook(std::move(bytes), static_cast<size_t>(opts_.maxChars), read, io_));
    pieces_ = std::move(planned.pieces);
    headings_ = std::move(planned.headings);
    chapters_ = std::move(planned.chapters);
    headed_ = planned.headed;
    book_.title = std::move(planned.title);
    book_.artist = std::move(planned.author);
    book_.cover = std::move(planned.cover);
    if (!lexicon || lexicon->Empty()) return {};
    spoken_.reserve(pieces_.size());
    for (size_t i = 0; i < pieces_.size(); ++i) {
      split::Piece sent;
      sent.text = lexicon->Apply(pieces_[i].text).text;
      sent.chars = CountCodePoints(sent.text);
      sent.paragraphEnd = pieces_[i].paragraphEnd;
      // The service's limit holds for what is sent, not for what is shown.
      if (sent.chars > static_cast<size_t>(kMaxPieceChars))
        return Fail(pieceLabel(i) + "按发音表替换后有 " + std::to_string(sent.chars) +
                    " 字，超过服务每次最多合成的 " + std::to_string(kMaxPieceChars) +
                    " 字；请调小 --max-chars");
      spoken_.push_back(std::move(sent));
    }
    return {};
  }

  // The pronunciation list named by --lexicon, else the default one when it
  // exists; nullopt for none.
  Result<std::optional<book::Lexicon>> loadLexicon() {
    std::string path = opts_.lexicon;
    if (path.empty()) {
      Result<std::string> home = platform::HomeDir();
      if (!home) return std::nullopt;
      path = book::DefaultLexiconPath(*home);
    }
    Result<std::string> bytes = platform::ReadInput(path, kMaxLexiconBytes);
    if (!bytes) {
      const platform::SysError* sys = bytes.error().Find<platform::SysError>();
      if (opts_.lexicon.empty() && sys && sys->notFound) return std::nullopt;
      return std::unexpected(Wrap("读取发音表失败：", std::move(bytes.error())));
    }
    if (bytes->size() >= kMaxLexiconBytes)
      return Fail("发音表超过 " + std::to_string(kMaxLexiconBytes >> 20) + " MiB：" +
                  EscapeControls(path));
    Result<book::Lexicon> parsed = book::Lexicon::Parse(*bytes);
    if (!parsed)
      return std::unexpected(Wrap(EscapeControls(path) + "：", std::move(parsed.error())));
    return std::optional<book::Lexicon>(std::move(*parsed));
  }

  // The folder made and every file of a split book tried: each chapter's
  // MP3 (tags::ChapterFileName, kept unique), its subtitles by the same
  // name, the playlist.
  Result<> trySplitTargets() {
    if (Result<> made = platform::MakeDirs(opts_.out, 0777); !made)
      return std::unexpected(Wrap("无法创建文件夹：", std::move(made.error())));
    tags::UniqueNames names;
    names.Take(kPlaylistName);
    size_t width = tags::NumberWidth(chapters_.size());
    for (size_t c = 0; c < chapters_.size(); ++c) {
      std::string name =
          names.Take(tags::ChapterFileName(chapters_[c].title, c + 1, width, ".mp3"));
      std::string stem = name.substr(0, name.size() - 4);
      splitFiles_.push_back(name);
      for (const std::string& format : opts_.subs) splitFiles_.push_back(stem + "." + format);
    }
    splitFiles_.push_back(kPlaylistName);
    for (const std::string& name : splitFiles_) {
      Result<platform::AtomicFile> opened =
          platform::AtomicFile::Create(inFolder(opts_.out, name), platform::Access::kShared);
      if (!opened) return std::unexpected(Wrap("下载失败：", std::move(opened.error())));
    }
    return openStore();
  }

  // Each chapter joined into its own tagged MP3 with its subtitles beside
  // it, then the playlist; the pieces go once all are in place.
  Result<> writeSplit() {
    ZEL_TRY_ASSIGN(std::vector<std::vector<mp3::Insertion>> insertions, layOutPieces());
    std::vector<tags::PlaylistEntry> playlist;
    std::string saved;
    size_t file = 0;  // into splitFiles_
    for (size_t c = 0; c < chapters_.size(); ++c) {
      const ChapterPlan& chapter = chapters_[c];
      const std::string& name = splitFiles_[file++];
      std::string path = inFolder(opts_.out, name);
      tags::TagInfo tag = *tag_;
      tag.title = chapter.title;
      tag.track = c + 1;
      tag.trackTotal = chapters_.size();
      Result<std::string> tagBytes = tags::Render(tag);
      if (!tagBytes) return std::unexpected(Wrap("MP3 标签：", std::move(tagBytes.error())));
      Result<platform::AtomicFile> out =
          platform::AtomicFile::Create(path, platform::Access::kShared);
      if (!out) return std::unexpected(Wrap("下载失败：", std::move(out.error())));
      uint64_t bytes = tagBytes->size();
      Result<> wrote = out->Write(*tagBytes);
      if (!wrote) return std::unexpected(Wrap("下载失败：", std::move(wrote.error())));
      std::vector<std::vector<mp3::Insertion>> own(
          insertions.begin() + static_cast<std::ptrdiff_t>(chapter.firstPiece),
          insertions.begin() + static_cast<std::ptrdiff_t>(chapter.firstPiece + chapter.pieces));
      Result<std::vector<mp3::Stats>> joined = mp3::JoinAll(
          chapter.pieces, [&](size_t i) { return store_->Read(chapter.firstPiece + i); },
          [&](std::string_view data) -> Result<> {
            bytes += data.size();
            return out->Write(data);
          },
          own);
      if (!joined) {
        const mp3::FailedPiece* failed = joined.error().Find<mp3::FailedPiece>();
        std::string where =
            failed == nullptr ? "下载失败：" : pieceLabel(chapter.firstPiece + failed->index);
        return std::unexpected(Wrap(where, std::move(joined.error())));
      }
      if (Result<> done = out->Commit(); !done)
        return std::unexpected(Wrap("下载失败：", std::move(done.error())));
      saved += "saved " + std::to_string(bytes) + " bytes to " + EscapeControls(path) + "\n";
      uint64_t samples = 0;
      for (const mp3::Stats& s : *joined) samples += s.samples;
      int rate = joined->empty() ? 0 : joined->front().format.sampleRate;
      playlist.push_back(
          {name, chapter.title, rate > 0 ? samples * 1000 / static_cast<uint64_t>(rate) : 0});
      std::vector<std::vector<subs::Cue>> cues;
      if (!cues_.empty())
        cues.assign(
            cues_.begin() + static_cast<std::ptrdiff_t>(chapter.firstPiece),
            cues_.begin() + static_cast<std::ptrdiff_t>(chapter.firstPiece + chapter.pieces));
      for (size_t f = 0; f < opts_.subs.size(); ++f) {
        std::string subsPath = inFolder(opts_.out, splitFiles_[file++]);
        Result<platform::AtomicFile> subsFile =
            platform::AtomicFile::Create(subsPath, platform::Access::kShared);
        size_t count = 0;
        Result<> done = subsFile ? writeSubs(*subsFile, subsFormats_[f], cues, *joined, &count)
                                 : std::unexpected(std::move(subsFile.error()));
        if (!done) return std::unexpected(Wrap("字幕写入失败：", std::move(done.error())));
        saved += "saved " + std::to_string(count) + " cues to " + EscapeControls(subsPath) + "\n";
      }
    }
    Result<std::string> list = tags::Playlist(playlist);
    std::string listPath = inFolder(opts_.out, kPlaylistName);
    Result<platform::AtomicFile> listFile =
        list ? platform::AtomicFile::Create(listPath, platform::Access::kShared)
             : std::unexpected(std::move(list.error()));
    Result<> done =
        listFile ? listFile->Write(*list) : std::unexpected(std::move(listFile.error()));
    if (done) done = listFile->Commit();
    if (!done) return std::unexpected(Wrap("播放列表写入失败：", std::move(done.error())));
    saved += "saved playlist to " + EscapeControls(listPath) + "\n";
    // The pieces stay in the cache, for the joined book or another format.
    for (const std::string& name : splitFiles_)
      platform::RemoveLeftTemporaries(inFolder(opts_.out, name));
    io_.err(saved);
    return {};
  }

  // The tag a book's MP3 file gets, but its chapters: checked (the cover
  // read, the texts rendered once) before anything is paid for.
  Result<> prepareTag() {
    if (output_ != Output::kFile || opts_.input.empty()) return {};
    tags::TagInfo& tag = tag_.emplace();
    tag.title = opts_.title.empty() ? book_.title : opts_.title;
    tag.artist = opts_.artist.empty() ? book_.artist : opts_.artist;
    tag.album = opts_.album.empty() ? tag.title : opts_.album;
    tag.track = static_cast<size_t>(opts_.track);
    tag.encoder = opts_.encoder;
    if (!opts_.cover.empty()) {
      Result<std::string> image = platform::ReadInput(opts_.cover, tags::kMaxCoverBytes + 1);
      if (!image) return std::unexpected(Wrap("读取封面失败：", std::move(image.error())));
      if (Result<std::string_view> type = tags::CoverType(*image); !type)
        return std::unexpected(
            Wrap("封面 " + EscapeControls(opts_.cover) + "：", std::move(type.error())));
      tag.cover = std::move(*image);
    } else if (tags::CoverType(book_.cover)) {
      // A book's cover in another format is left out, not refused.
      tag.cover = std::move(book_.cover);
    }
    if (Result<std::string> tried = tags::Render(tag); !tried)
      return std::unexpected(Wrap("MP3 标签：", std::move(tried.error())));
    return {};
  }

  // The tag's bytes with a chapter mark per chapter, from where each piece
  // starts in the joined audio; "" for no tag.
  Result<std::string> renderTag() {
    if (!tag_) return std::string();
    if (headed_) {
      auto ms = [this](uint64_t samples) {
        return sampleRate_ > 0 ? samples * 1000 / static_cast<uint64_t>(sampleRate_) : 0;
      };
      std::vector<uint64_t> starts(pieceSamples_.size() + 1, 0);
      for (size_t i = 0; i < pieceSamples_.size(); ++i)
        starts[i + 1] = starts[i] + pieceSamples_[i];
      tag_->chapters.clear();
      for (const ChapterPlan& c : chapters_)
        tag_->chapters.push_back(
            {c.title, ms(starts[c.firstPiece]), ms(starts[c.firstPiece + c.pieces])});
    }
    Result<std::string> tag = tags::Render(*tag_);
    if (!tag) return std::unexpected(Wrap("MP3 标签：", std::move(tag.error())));
    return tag;
  }

  // What each piece sends: its text, or what the pronunciation list made of it.
  const std::vector<split::Piece>& sent() const { return spoken_.empty() ? pieces_ : spoken_; }

  std::span<const uint32_t> headingsOf(size_t piece) const {
    if (piece >= headings_.size()) return {};
    return headings_[piece];
  }

  // Refuses, before anything is paid for, targets that would destroy what
  // the run needs: the text it reads, or each other.
  Result<> checkTargets() {
    if (!opts_.split.empty()) return {};  // new files in a folder, named in tryTargets
    std::vector<std::string> targets;
    if (output_ == Output::kFile) targets.push_back(opts_.out);
    targets.insert(targets.end(), opts_.subs.begin(), opts_.subs.end());
    for (size_t i = 0; i < targets.size(); ++i) {
      bool isInput = opts_.input == "-"    ? platform::StdinIsFile(targets[i])
                     : opts_.input.empty() ? false
                                           : platform::SameFile(opts_.input, targets[i]);
      if (isInput) return Fail("输出文件就是输入的文本文件：" + EscapeControls(targets[i]));
      for (size_t j = 0; j < i; ++j)
        if (sameTarget(targets[i], targets[j]))
          return Fail("两个输出是同一个文件：" + EscapeControls(targets[j]) + " 和 " +
                      EscapeControls(targets[i]));
    }
    return {};
  }

  // The plan as --dry-run prints it, with how long the audio is likely to
  // be and, for an MP3, how many pieces the cache holds already.
  void printPlan() {
    PrintPlan(pieces_, static_cast<size_t>(opts_.maxChars), io_);
    size_t chars = 0;
    for (const split::Piece& p : sent()) chars += p.chars;
    auto seconds = static_cast<long long>(
        static_cast<double>(chars) * 60.0 / (kCharsPerMinute * opts_.speed) + 0.5);
    std::string out = "预计音频时长约 " +
                      (seconds >= 60 ? std::to_string(seconds / 60) + " 分 " : std::string()) +
                      std::to_string(seconds % 60) + " 秒\n";
    if (std::optional<size_t> kept = countCached())
      out += "缓存里已有 " + std::to_string(*kept) + " 段（共 " + std::to_string(pieces_.size()) +
             " 段），不会重复计费\n";
    io_.out(out);
    if (headed_) PrintChapters(chapters_, kCharsPerMinute * opts_.speed, io_);
  }

  // How many of the pieces the cache holds, for an MP3 that may use it;
  // nullopt when it is not used or cannot be read. A cache folder not made
  // yet stays so: it holds none.
  std::optional<size_t> countCached() const {
    if (opts_.out.empty() || opts_.json || opts_.noCache) return std::nullopt;
    Result<std::string> dir = cache::Locate(io_.getenv);
    if (!dir) return std::nullopt;
    if (!platform::ListDir(*dir)) return 0;
    Result<std::uint64_t> cap = cache::MaxBytesOf(io_.getenv("ZEL_CACHE_MAX"));
    if (!cap || *cap == 0) return std::nullopt;
    Result<PieceStore> store =
        PieceStore::InCache(*dir, *cap, apiBase_, opts_.voice, opts_.speed, sent());
    if (!store) return std::nullopt;
    size_t kept = 0;
    std::string audio;
    for (size_t i = 0; i < pieces_.size(); ++i) kept += store->Find(i, audio);
    return kept;
  }

  // The store of an MP3's pieces: the cache, unless the user wants none
  // (--no-cache, or a cap of 0), in which case a file's pieces wait in
  // memory for the join and standard output's need no store.
  Result<> openStore() {
    bool none = opts_.noCache;
    if (!none) {
      ZEL_TRY_ASSIGN(std::uint64_t cap, cache::MaxBytesOf(io_.getenv("ZEL_CACHE_MAX")));
      none = cap == 0;
      if (!none) {
        Result<std::string> dir = cache::Locate(io_.getenv);
        Result<PieceStore> store =
            dir ? PieceStore::InCache(*dir, cap, apiBase_, opts_.voice, opts_.speed, sent())
                : std::unexpected(std::move(dir.error()));
        if (!store) return std::unexpected(Wrap("缓存不可用：", std::move(store.error())));
        store_.emplace(std::move(*store));
      }
    }
    if (none && output_ == Output::kFile) {
      // Kept on disk for the join, not in memory: an article may be long.
      Result<PieceStore> scratch =
          PieceStore::InScratch(io_.getenv, apiBase_, opts_.voice, opts_.speed, sent());
      if (!scratch) return std::unexpected(Wrap("下载失败：", std::move(scratch.error())));
      store_.emplace(std::move(*scratch));
    }
    return {};
  }

  // A failure, with a note for the line after it when pieces paid for stay
  // in the cache: how many, and that the same command goes on from there.
  Error notingKept(Error failure) const {
    if (!store_ || !store_->Lasting()) return failure;
    size_t kept = 0;
    for (size_t i = 0; i < pieces_.size(); ++i)
      if (queue_.finished[i] || store_->PendingURL(i)) ++kept;
    if (kept == 0) return failure;
    std::string text = failure.Text();
    return Wrap(text, Error::Of(KeptNote{"已合成的 " + std::to_string(kept) +
                                         " 段已保存；再运行同一命令即可继续，不会重复计费"},
                                ""));
  }

  // Refuses, before the first synthesis, a plan the balance cannot pay for,
  // counting only the pieces still to be paid for. A balance that cannot be
  // read stops nothing: the pieces' own requests then say what is wrong.
  Result<> checkBalance() {
    size_t needed = 0;
    for (size_t i = 0; i < pieces_.size(); ++i)
      if (!queue_.finished[i] && !pending_[i]) needed += sent()[i].chars;
    if (needed == 0) return {};
    api::Client client = api::New(apiBase_, key_, io_.getenv);
    Result<api::BalanceResponse> balance = client.Balance();
    if (!balance || balance->Balance >= static_cast<std::int64_t>(needed)) return {};
    return Fail("余额 " + std::to_string(balance->Balance) + " 字符，不够这篇的 " +
                std::to_string(needed) + " 字符（还差 " +
                std::to_string(static_cast<std::int64_t>(needed) - balance->Balance) + "）");
  }

  // Every target is tried before the first piece is paid for, so that a
  // result that could not be saved is never asked for; its temporary file
  // is made again only when it is written, so a run killed meanwhile leaves
  // none.
  Result<> tryTargets() {
    if (!opts_.split.empty()) return trySplitTargets();
    if (output_ == Output::kFile) {
      Result<platform::AtomicFile> opened =
          platform::AtomicFile::Create(opts_.out, platform::Access::kShared);
      if (!opened) return std::unexpected(Wrap("下载失败：", std::move(opened.error())));
    }
    for (const std::string& name : opts_.subs) {
      Result<platform::AtomicFile> opened =
          platform::AtomicFile::Create(name, platform::Access::kShared);
      if (!opened) return std::unexpected(Wrap("字幕写入失败：", std::move(opened.error())));
    }
    if (output_ == Output::kFile || output_ == Output::kStream) return openStore();
    return {};
  }

  void findKeptPieces() {
    size_t count = pieces_.size();
    queue_.finished.assign(count, false);
    queue_.replies.resize(output_ == Output::kURLs || output_ == Output::kJSON ? count : 0);
    queue_.audio.resize(output_ == Output::kStream ? count : 0);
    pending_.assign(count, false);
    if (!store_ || !store_->Lasting()) return;
    std::string audio;
    for (size_t i = 0; i < count; ++i) {
      if (!store_->Find(i, audio)) {
        pending_[i] = store_->PendingURL(i).has_value();
        continue;
      }
      queue_.finished[i] = true;
      queue_.done++;
      queue_.doneChars += pieces_[i].chars;
      ++reused_;
    }
    if (reused_ > 0)
      io_.err("缓存里已有 " + std::to_string(reused_) + " 段（共 " + std::to_string(count) +
              " 段），不再付费\n");
  }

  // How the ordered output ended.
  enum class Ending { kAllOut, kFailed, kStopped, kReaderGone };

  // Runs the workers while this thread puts out, in order, what standard
  // output gets, and draws the progress line; returns once every piece is
  // out, at the first failure, at the user's stop or once the reader of
  // standard output is gone. The pieces in flight are finished and kept
  // then: they may have been paid for.
  Result<> synthesizeInOrder() {
    const size_t count = pieces_.size();
    size_t window =
        output_ == Output::kStream ? static_cast<size_t>(opts_.jobs) * kStreamWindowPerJob : 0;
    work_.emplace(PieceWork{opts_, apiBase_, key_, io_, sent(), output_,
                            store_ ? &*store_ : nullptr, window});
    size_t totalChars = 0;
    for (const split::Piece& p : sent()) totalChars += p.chars;
    bool shown = platform::StderrIsTerminal();
    ProgressLine progress(io_, shown, shown ? platform::StderrColumns() : 0, count, totalChars,
                          queue_.doneChars);
    queue_.scheduler.emplace(queue_.finished, static_cast<size_t>(opts_.jobs),
                             static_cast<int>(opts_.retries), io_.now());
    if (output_ == Output::kStream)
      stream_.emplace([this](std::string_view frames) -> Result<> {
        io_.out(frames);
        return {};
      });
    platform::CatchInterrupts();

    Ending ending = startWorkers(std::min(static_cast<size_t>(opts_.jobs), count - reused_))
                        ? putOutInOrder(progress)
                        : Ending::kFailed;
    {
      std::lock_guard lock(queue_.mu);
      queue_.stop = true;
      queue_.scheduler->Stop();
      queue_.changed.notify_all();
    }
    bool settled = settleWorkers(ending == Ending::kFailed);
    progress.Clear();
    std::lock_guard lock(queue_.mu);
    if (threadError_) return std::unexpected(std::move(*threadError_));
    if (ending == Ending::kFailed)
      return std::unexpected(
          Wrap(pieceLabel(queue_.failure->first), std::move(queue_.failure->second)));
    if (ending == Ending::kStopped) {
      std::string text;
      if (store_ && store_->Lasting())
        text = "已保存 " + std::to_string(queue_.done) + "/" + std::to_string(count) +
               " 段；再运行同一命令即可继续，不会重复计费；再按 Ctrl-C 立即退出";
      return std::unexpected(Error::Of(Stopped{kInterruptedStatus}, text));
    }
    if (!settled) return std::unexpected(Error::Of(Stopped{0}, ""));
    return {};
  }

  // Starts `count` workers; false, with the failure noted, when the system
  // refuses a thread (those started are stopped by the caller).
  bool startWorkers(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      std::lock_guard lock(queue_.mu);
      try {
        workers_.emplace_back(workerLoop, std::cref(*work_), std::ref(queue_));
      } catch (const std::system_error& e) {
        // The one exception of the standard library zel meets: it becomes
        // the run's error, and the workers started are stopped and joined.
        threadError_ = Fail(std::string("无法启动工作线程：") + e.what()).error();
        return false;
      }
      queue_.running++;
    }
    return true;
  }

  Ending putOutInOrder(ProgressLine& progress) {
    const size_t count = pieces_.size();
    std::unique_lock lock(queue_.mu);
    for (;;) {
      queue_.changed.wait_for(lock, kProgressEvery);
      if (queue_.failure) return Ending::kFailed;
      if (platform::Interrupted()) return Ending::kStopped;
      size_t piecesDone = queue_.done, charsDone = queue_.doneChars;
      while (queue_.written < count && queue_.finished[queue_.written]) {
        size_t i = queue_.written;
        std::string text;
        std::string audio;
        if (output_ == Output::kURLs) text = EscapeControls(queue_.replies[i].URL) + "\n";
        if (output_ == Output::kStream) audio = std::move(queue_.audio[i]);
        bool fromCache = output_ == Output::kStream && audio.empty() && store_;
        lock.unlock();
        Result<> wrote;
        if (fromCache) {  // kept by an earlier run
          Result<std::string> kept = store_->Read(i);
          if (kept)
            audio = std::move(*kept);
          else
            wrote = std::unexpected(Wrap(pieceLabel(i), std::move(kept.error())));
        }
        if (wrote) wrote = putOut(progress, text, audio);
        lock.lock();
        if (!wrote) {
          if (!queue_.failure) queue_.failure.emplace(i, std::move(wrote.error()));
          return Ending::kFailed;
        }
        ++queue_.written;
        queue_.changed.notify_all();  // room in the window
        if (platform::OutputClosed()) return Ending::kReaderGone;
      }
      if (queue_.written == count) return Ending::kAllOut;
      lock.unlock();
      progress.Draw(piecesDone, charsDone);
      lock.lock();
    }
  }

  // Waits for the workers to return: for as long as they take after a
  // failure (each request is bounded by the HTTP client's limits), else for
  // kStopGrace at most. False when some were still busy then: they are let
  // go, and the process must end without unwinding what they use.
  bool settleWorkers(bool failed) {
    bool settled = true;
    if (!failed) {
      std::unique_lock lock(queue_.mu);
      platform::Clock::time_point deadline = io_.now() + kStopGrace;
      while (queue_.running > 0 && io_.now() < deadline)
        queue_.changed.wait_for(lock, kProgressEvery);
      settled = queue_.running == 0;
    }
    for (std::thread& w : workers_) {
      if (settled)
        w.join();
      else
        w.detach();
    }
    workers_.clear();
    abandoned_ = !settled;
    return settled;
  }

  // One piece's share of standard output: its URL line, or its frames.
  Result<> putOut(ProgressLine& progress, const std::string& text, const std::string& audio) {
    if (output_ == Output::kURLs) {
      progress.Clear();  // standard output may be the same terminal
      io_.out(text);
    }
    if (output_ == Output::kStream) {
      size_t at = streamed_.size();
      ZEL_TRY_ASSIGN(PieceLayout layout,
                     LayOut(pieces_[at], audio, pauses_, carry_, headingsOf(at)));
      ZEL_TRY_ASSIGN(mp3::Stats frames, stream_->Add(audio, layout.insertions));
      streamed_.push_back(frames);
      if (!subsFormats_.empty()) cues_.push_back(std::move(layout.cues));
    }
    return {};
  }

  Result<> writeResults() {
    if (output_ == Output::kJSON) {
      // The writer's list type: a JSON array of the records.
      std::optional<std::vector<api::TTSResponse>> replies = std::move(queue_.replies);
      io_.out(json::EncodeIndent(replies) + "\n");
      return {};
    }
    if (output_ == Output::kURLs) return {};
    if (!opts_.split.empty()) return writeSplit();

    std::vector<mp3::Stats> stats;
    std::string saved;
    if (output_ == Output::kFile) {
      uint64_t bytesOut = 0;
      ZEL_TRY_ASSIGN(std::vector<mp3::Stats> joined, joinPieces(&bytesOut));
      stats = std::move(joined);
      saved = "saved " + std::to_string(bytesOut) + " bytes to " + EscapeControls(opts_.out) + "\n";
    } else {
      stats = std::move(streamed_);
    }
    for (size_t i = 0; i < opts_.subs.size(); ++i) {
      const std::string& name = opts_.subs[i];
      Result<platform::AtomicFile> file =
          platform::AtomicFile::Create(name, platform::Access::kShared);
      size_t cues = 0;
      Result<> done = file ? writeSubs(*file, subsFormats_[i], cues_, stats, &cues)
                           : std::unexpected(std::move(file.error()));
      if (!done) return std::unexpected(Wrap("字幕写入失败：", std::move(done.error())));
      saved += "saved " + std::to_string(cues) + " cues to " + EscapeControls(name) + "\n";
    }
    // Every target is in place: what earlier versions kept beside it has
    // served its purpose, and so have the temporary files of earlier runs
    // killed while writing. The cache keeps the pieces for other outputs.
    if (output_ == Output::kFile) ClearOldParts(opts_.out);
    if (output_ == Output::kFile) platform::RemoveLeftTemporaries(opts_.out);
    for (const std::string& name : opts_.subs) platform::RemoveLeftTemporaries(name);
    io_.err(saved);
    return {};
  }

  // Each kept piece laid out: where its cues fall and the silence it needs.
  Result<std::vector<std::vector<mp3::Insertion>>> layOutPieces() {
    std::vector<std::vector<mp3::Insertion>> insertions;
    insertions.reserve(pieces_.size());
    if (!subsFormats_.empty()) cues_.reserve(pieces_.size());
    size_t chapter = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      // Each chapter's file starts afresh, with no join before its first piece.
      if (!opts_.split.empty() && chapter < chapters_.size() &&
          chapters_[chapter].firstPiece == i) {
        carry_ = Carry{};
        ++chapter;
      }
      Result<std::string> audio = store_->Read(i);
      Result<PieceLayout> layout = audio
                                       ? LayOut(pieces_[i], *audio, pauses_, carry_, headingsOf(i))
                                       : std::unexpected(std::move(audio.error()));
      if (!layout) return std::unexpected(Wrap(pieceLabel(i), std::move(layout.error())));
      notePieceLength(*audio, layout->insertions);
      insertions.push_back(std::move(layout->insertions));
      if (!subsFormats_.empty()) cues_.push_back(std::move(layout->cues));
    }
    return insertions;
  }

  // How many samples the piece will take in the joined audio, its silence
  // in: what JoinAll's Stats will say, known before the tag in front is written.
  void notePieceLength(std::string_view audio, const std::vector<mp3::Insertion>& insertions) {
    Result<mp3::Stats> stats = mp3::Read(audio);
    uint64_t samples = stats ? stats->samples : 0;
    if (stats && stats->frames > 0) {
      uint64_t perFrame = stats->samples / stats->frames;
      for (const mp3::Insertion& in : insertions) samples += perFrame * in.frames;
      if (sampleRate_ == 0) sampleRate_ = stats->format.sampleRate;
    }
    pieceSamples_.push_back(samples);
  }

  // The kept pieces joined into the output file, with the silence their
  // layout asks for, put in its place.
  Result<std::vector<mp3::Stats>> joinPieces(uint64_t* bytesOut) {
    ZEL_TRY_ASSIGN(std::vector<std::vector<mp3::Insertion>> insertions, layOutPieces());
    Result<platform::AtomicFile> outFile =
        platform::AtomicFile::Create(opts_.out, platform::Access::kShared);
    if (!outFile) return std::unexpected(Wrap("下载失败：", std::move(outFile.error())));
    // The tag goes in front of the frames, outside what the Info frame counts.
    ZEL_TRY_ASSIGN(std::string tag, renderTag());
    if (Result<> wrote = outFile->Write(tag); !wrote)
      return std::unexpected(Wrap("下载失败：", std::move(wrote.error())));
    *bytesOut += tag.size();
    Result<std::vector<mp3::Stats>> joined = mp3::JoinAll(
        pieces_.size(), [&](size_t i) { return store_->Read(i); },
        [&](std::string_view data) -> Result<> {
          *bytesOut += data.size();
          return outFile->Write(data);
        },
        insertions);
    if (!joined) {
      // A piece that does not fit, or the output that could not be written.
      const mp3::FailedPiece* failed = joined.error().Find<mp3::FailedPiece>();
      std::string where = failed == nullptr ? "下载失败：" : pieceLabel(failed->index);
      return std::unexpected(Wrap(where, std::move(joined.error())));
    }
    if (Result<> done = outFile->Commit(); !done)
      return std::unexpected(Wrap("下载失败：", std::move(done.error())));
    return joined;
  }

  // Copies, not references: workers that outlive a stop's grace period
  // still read them (see RunJob).
  const JobOptions opts_;
  const std::string apiBase_;
  const cli::Io& io_;
  std::vector<subs::Format> subsFormats_;  // of opts_.subs, in order
  std::vector<split::Piece> pieces_;       // what is shown
  std::vector<split::Piece> spoken_;       // what is sent, when a pronunciation list changed it
  std::vector<std::vector<uint32_t>> headings_;  // per piece, as BookPlan has them
  std::vector<ChapterPlan> chapters_;
  bool headed_ = false;
  struct {
    std::string title, artist, cover;
  } book_;                              // what the book says of itself
  std::optional<tags::TagInfo> tag_;    // a book's MP3 file's
  std::vector<uint64_t> pieceSamples_;  // each piece's in the joined audio
  int sampleRate_ = 0;
  // --split: the names in the folder, each chapter's MP3 followed by its
  // subtitles, in order, then the playlist.
  std::vector<std::string> splitFiles_;
  std::string key_;
  Output output_ = Output::kURLs;
  std::optional<PieceStore> store_;
  size_t reused_ = 0;
  std::vector<bool> pending_;  // pieces paid for whose audio waits at a URL
  WorkQueue queue_;
  std::optional<PieceWork> work_;
  std::vector<std::thread> workers_;
  bool abandoned_ = false;  // workers still run: this job must outlive them
  std::optional<Error> threadError_;
  std::optional<mp3::StreamJoiner> stream_;
  std::vector<mp3::Stats> streamed_;
  PauseOptions pauses_;
  Carry carry_;                               // from piece to piece, as they are laid out
  std::vector<std::vector<subs::Cue>> cues_;  // each piece's, timed within it; kept for --subs only
};

}  // namespace

Result<> CheckOptions(const JobOptions& opts) {
  if (!(opts.speed >= 0.5 && opts.speed <= 2.0)) return Fail("--speed 必须在 0.5-2.0 之间");
  if (opts.maxChars < 1) return Fail("--max-chars 必须是正整数");
  if (opts.maxChars > kMaxPieceChars)
    return Fail("--max-chars 不能超过 " + std::to_string(kMaxPieceChars) + "（服务每次最多合成 " +
                std::to_string(kMaxPieceChars) + " 字）");
  if (opts.jobs < 1 || opts.jobs > 16) return Fail("--jobs 必须在 1-16 之间");
  if (!(opts.pauseParagraph >= 0 && opts.pauseParagraph <= 10))
    return Fail("--pause-paragraph 必须在 0-10 之间");
  if (opts.cueChars < 8 || opts.cueChars > 100) return Fail("--cue-chars 必须在 8-100 之间");
  if (!opts.encoding.empty() && !split::EncodingNamed(opts.encoding))
    return Fail("--encoding 必须是 utf-8、utf-16、gb18030 或 big5");
  if (opts.retries < 0 || opts.retries > 100) return Fail("--retries 必须在 0-100 之间");
  if (!KnownFormat(opts.format)) return Fail("--format 必须是 text、markdown 或 epub");
  if (opts.track < 0) return Fail("--track 必须是正整数");
  bool tagged = !opts.title.empty() || !opts.artist.empty() || !opts.album.empty() ||
                opts.track != 0 || !opts.cover.empty();
  if (tagged && (opts.input.empty() || opts.out.empty() || opts.out == "-" || opts.json))
    return Fail("--title、--artist、--album、--track 和 --cover 只用于用 -o 写入文件的长文");
  for (auto [flag, value] : {std::pair{"--urls", &opts.urls}, std::pair{"--code", &opts.code}})
    if (!value->empty() && *value != "read" && *value != "skip")
      return Fail(std::string(flag) + " 必须是 read 或 skip");
  if (!opts.split.empty() && opts.split != "chapters") return Fail("--split 只能是 chapters");
  if (!opts.split.empty() &&
      (opts.input.empty() || opts.out.empty() || opts.out == "-" || opts.json))
    return Fail("--split chapters 需要从文件或标准输入读入长文，并用 -o 指定文件夹");
  if (!opts.subs.empty() && (opts.out.empty() || opts.json))
    return Fail("--subs 需要同时用 -o 指定 mp3 文件");
  std::vector<subs::Format> formats;
  for (const std::string& name : opts.subs) {
    std::optional<subs::Format> format = subsFormatOf(opts, name);
    if (!format && !opts.split.empty())
      return Fail("--split chapters 时 --subs 给字幕格式：srt、vtt 或 lrc：" +
                  EscapeControls(name));
    if (!format) return Fail("字幕文件的扩展名必须是 .srt、.vtt 或 .lrc：" + EscapeControls(name));
    if (std::find(formats.begin(), formats.end(), *format) != formats.end())
      return Fail("每种字幕格式只能给一个 --subs：" + EscapeControls(name));
    formats.push_back(*format);
  }
  return {};
}

Result<> RunJob(std::string bytes, const JobOptions& opts, const std::string& apiBase,
                const cli::Io& io) {
  auto job = std::make_unique<ArticleJob>(opts, apiBase, io);
  Result<> ran = job->Run(std::move(bytes));
  // Workers still busy after a stop's grace period use the job until the
  // process ends, which it does at once (the error says so): it is left to
  // them rather than destroyed under them.
  if (job->Abandoned()) (void)job.release();
  return ran;
}

}  // namespace zel::article
