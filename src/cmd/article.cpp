// Whole articles: the text is split into pieces that are synthesized side
// by side and put out in order, as URLs, as JSON, or joined into one MP3
// with subtitles. With an output file every piece is kept on disk until the
// join is in place, so a failed or interrupted run is finished by running it
// again without paying for a piece twice.
#include "cmd/article.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "api/client.hpp"
#include "base/text.hpp"
#include "cli/values.hpp"
#include "config/config.hpp"
#include "http/http.hpp"
#include "http/retry_after.hpp"
#include "json/json.hpp"
#include "mp3/mp3.hpp"
#include "platform/platform.hpp"
#include "split/split.hpp"
#include "subs/subs.hpp"

namespace zel::cmd {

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

std::string pieceLabel(size_t index) { return "第 " + std::to_string(index + 1) + " 段："; }

// A stable file name for a piece's audio: what was asked for decides it, so a
// rerun of the same command finds it. FNV-1a over 128 bits is plenty to tell
// pieces apart; nothing here needs a secure hash.
__extension__ using Uint128 = unsigned __int128;  // g++, clang and mingw all have it

std::string partName(const std::string& voice, double speed, const std::string& text) {
  Uint128 hash = (static_cast<Uint128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const Uint128 prime = (static_cast<Uint128>(1) << 88) | 0x13B;
  auto feed = [&](std::string_view bytes) {
    for (char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= prime;
    }
    hash ^= 0xFF;  // a separator that no UTF-8 text holds
    hash *= prime;
  };
  feed(voice);
  feed(cli::FormatFloat(speed));
  feed(text);
  char name[40];
  std::snprintf(name, sizeof name, "%016llx%016llx.mp3",
                static_cast<unsigned long long>(hash >> 64), static_cast<unsigned long long>(hash));
  return name;
}

bool isPartName(std::string_view name) {
  if (name.size() != 36 || !name.ends_with(".mp3")) return false;
  return std::all_of(name.begin(), name.end() - 4, [](char c) { return IsHexDigit(c); });
}

// A part, or the temporary file of one that a run killed while writing it
// left behind.
bool isPartFile(std::string_view name) {
  std::optional<std::string_view> target = platform::AtomicFile::TargetOfTemporary(name);
  return isPartName(target.value_or(name));
}

std::string clockText(std::chrono::seconds s) {
  long long t = s.count();
  char buf[32];
  if (t >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
  return buf;
}

// Columns a line takes on a terminal; the middle dot it holds counts wide, as
// CJK fonts draw it, so that blanking the line never falls short.
size_t columns(std::string_view text) { return Columns(text, /*ambiguousWide=*/true); }

// The progress line on a terminal's standard error, drawn over itself.
class Progress {
 public:
  // `reusedChars` were done before the run began: they tell nothing of its pace.
  Progress(const cli::Io& io, bool shown, size_t pieces, size_t chars, size_t reusedChars)
      : io_(io),
        shown_(shown),
        pieces_(pieces),
        chars_(chars),
        reusedChars_(reusedChars),
        start_(io.now()) {}

  void Draw(size_t piecesDone, size_t charsDone) {
    if (!shown_) return;
    auto now = io_.now();
    if (drawn_ && now - lastDraw_ < kProgressEvery) return;
    lastDraw_ = now;
    drawn_ = true;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
    std::string line = "已完成 " + std::to_string(piecesDone) + "/" + std::to_string(pieces_) +
                       " 段 · " + std::to_string(charsDone) + "/" + std::to_string(chars_) +
                       " 字 · 用时 " + clockText(elapsed);
    if (charsDone > reusedChars_ && charsDone < chars_) {
      auto left = std::chrono::duration_cast<std::chrono::seconds>(
          (now - start_) * static_cast<double>(chars_ - charsDone) /
          static_cast<double>(charsDone - reusedChars_));
      line += " · 剩余约 " + clockText(left);
    }
    size_t width = columns(line);
    if (width < width_) line += std::string(width_ - width, ' ');
    width_ = std::max(width_, width);
    io_.err("\r" + line);
  }

  // Blanks the line, so that what follows starts on a clean one.
  void Clear() {
    if (!shown_ || !drawn_) return;
    io_.err("\r" + std::string(width_, ' ') + "\r");
    drawn_ = false;
  }

 private:
  const cli::Io& io_;
  bool shown_;
  size_t pieces_;
  size_t chars_;
  size_t reusedChars_;
  platform::Clock::time_point start_;
  platform::Clock::time_point lastDraw_{};
  bool drawn_ = false;
  size_t width_ = 0;
};

enum class Output {
  kURLs,    // each piece's URL, in order
  kJSON,    // the replies as one JSON array
  kFile,    // one MP3 in a file, pieces kept in the parts folder meanwhile
  kStream,  // one MP3 on standard output, written as the pieces come
};

enum class State { kWaiting, kRunning, kDone };

// What the workers and the thread that writes the output share.
struct Shared {
  std::mutex mu;
  std::condition_variable changed;
  bool stop = false;
  size_t next = 0;     // the next piece to hand out
  size_t written = 0;  // pieces put out so far, in order
  size_t done = 0;     // pieces finished, in any order, and their characters
  size_t doneChars = 0;
  std::vector<State> states;
  std::vector<api::TTSResponse> replies;
  std::vector<std::string> audio;  // kStream: a piece's bytes until written
  std::optional<std::pair<size_t, Error>> failure;

  // Waits for `wait` unless the job stops first; false when it did. The wait
  // is on the condition variable's own clock, not the Io's: a failure in
  // another worker must be able to cut it short.
  bool Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu);
    return !changed.wait_for(lock, wait, [&] { return stop; });
  }
};

// What one piece needs from the run.
struct Run {
  const TTSOptions& opts;
  const std::string& apiBase;
  const std::string& key;
  const cli::Io& io;  // its environment: the workers' proxy settings
  const std::vector<split::Piece>& pieces;
  Output output;
  std::string partsDir;
  std::vector<std::string> partFiles;  // kFile: each piece's file in partsDir
  size_t window = 0;                   // kStream: pieces held at most; 0 for no limit
};

// How long to wait before try number `attempt` (counting from 1) again:
// what the service asked for, capped; else 1, 2, 4 ... s with jitter.
std::chrono::milliseconds backoff(int attempt, const std::string& retryAfter) {
  if (!retryAfter.empty()) {
    if (auto asked = http::ParseRetryAfter(retryAfter, std::chrono::system_clock::now()))
      return std::min<std::chrono::milliseconds>(*asked, kMaxRetryWait);
  }
  thread_local std::mt19937 random{std::random_device{}()};
  auto base = std::chrono::milliseconds(1000) * (1LL << std::min(attempt - 1, 6));
  std::uniform_int_distribution<long long> jitter(0, base.count() / 4);
  return std::min<std::chrono::milliseconds>(base + std::chrono::milliseconds(jitter(random)),
                                             kMaxRetryWait);
}

Result<api::TTSResponse> synthesize(const Run& run, Shared& shared, api::Client& client,
                                    const std::string& text) {
  for (int attempt = 1;; ++attempt) {
    Result<api::TTSResponse> reply = client.TTS(text, run.opts.voice, run.opts.speed);
    if (reply) {
      if (reply->URL.empty()) return Fail("服务的回复里没有音频 URL，请稍后重试");
      return reply;
    }
    // A request that may have been carried out is never sent again: it
    // would be paid for twice.
    if (attempt > run.opts.retries || !api::NotCarriedOut(reply.error())) return reply;
    const api::APIError* refused = reply.error().Find<api::APIError>();
    if (!shared.Pause(backoff(attempt, refused ? refused->RetryAfter : ""))) return reply;
  }
}

// The MP3 at `url`, whole, into `body` (the worker's own buffer, reused from
// piece to piece so that memory does not grow with their number): a plain
// GET, tried again on any failure of the connection and on a server error.
Result<> fetch(const Run& run, Shared& shared, http::Client& client, const std::string& url,
               std::string& body) {
  for (int attempt = 1;; ++attempt) {
    body.clear();
    http::Request request;
    request.url = url;
    bool serverError = false;
    Result<int> got = client.Stream(
        request,
        [&](int status, const http::Headers& headers) -> Result<> {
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
    if (got) return {};
    bool again = serverError || got.error().Find<http::Failure>() != nullptr;
    if (attempt > run.opts.retries || !again) return std::unexpected(std::move(got.error()));
    if (!shared.Pause(backoff(attempt, ""))) return std::unexpected(std::move(got.error()));
  }
}

// One piece from request to result: its reply, and for an MP3 output its
// audio, checked to hold frames, in the parts folder or held for writing.
Result<> runPiece(const Run& run, Shared& shared, api::Client& api, http::Client& download,
                  std::string& audio, size_t index) {
  Result<api::TTSResponse> reply = synthesize(run, shared, api, run.pieces[index].text);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (run.output == Output::kURLs || run.output == Output::kJSON) {
    std::lock_guard lock(shared.mu);
    shared.replies[index] = std::move(*reply);
    return {};
  }
  if (Result<> got = fetch(run, shared, download, reply->URL, audio); !got)
    return std::unexpected(Wrap("下载失败：", std::move(got.error())));
  if (Result<mp3::Stats> frames = mp3::Read(audio); !frames)
    return std::unexpected(Wrap("下载失败：", std::move(frames.error())));
  if (run.output == Output::kStream) {
    std::lock_guard lock(shared.mu);
    shared.audio[index] = std::move(audio);
    return {};
  }
  Result<platform::AtomicFile> part =
      platform::AtomicFile::Create(run.partFiles[index], platform::Access::kPrivate);
  if (!part) return std::unexpected(std::move(part.error()));
  if (Result<> wrote = part->Write(audio); !wrote) return wrote;
  return part->Commit();
}

void work(const Run& run, Shared& shared) {
  api::Client api = api::New(run.apiBase, run.key, run.io.getenv);
  http::Limits limits;
  limits.total = std::nullopt;
  limits.stall = kDownloadStall;
  http::Client download(limits, run.io.getenv, api::UserAgent());
  std::string audio;
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock lock(shared.mu);
      while (shared.next < run.pieces.size() && shared.states[shared.next] == State::kDone)
        ++shared.next;  // found in the parts folder
      shared.changed.wait(lock, [&] {
        return shared.stop || shared.next >= run.pieces.size() || run.window == 0 ||
               shared.next < shared.written + run.window;
      });
      if (shared.stop || shared.next >= run.pieces.size()) return;
      index = shared.next++;
      shared.states[index] = State::kRunning;
    }
    Result<> done = runPiece(run, shared, api, download, audio, index);
    std::lock_guard lock(shared.mu);
    if (done) {
      shared.states[index] = State::kDone;
      shared.done++;
      shared.doneChars += run.pieces[index].chars;
    } else {
      if (!shared.failure) shared.failure.emplace(index, std::move(done.error()));
      shared.stop = true;
    }
    shared.changed.notify_all();
  }
}

// Reads the bytes of the article and cuts them into pieces. A long text is
// held twice at most, while it is normalised; then once, as the pieces.
// The encoding is the --encoding value, already checked; a guessed one is
// named on standard error before any work.
Result<std::vector<split::Piece>> plan(std::string bytes, size_t maxChars,
                                       const std::string& encoding, const cli::Io& io) {
  if (bytes.size() > kMaxArticleBytes) return Fail("文本超过 16 MiB，请分成几个文件再合成");
  auto convert = [](std::string_view raw,
                    split::Encoding from) -> Result<std::optional<std::string>> {
    Result<std::string> got =
        platform::ConvertToUTF8(raw, from == split::Encoding::kBig5 ? platform::Charset::kBig5
                                                                    : platform::Charset::kGB18030);
    if (got) return std::move(*got);
    if (got.error().Find<platform::NotInCharset>()) return std::nullopt;
    return std::unexpected(std::move(got.error()));
  };
  Result<split::Decoded> text = split::Decode(
      std::move(bytes), convert, split::EncodingNamed(encoding).value_or(split::Encoding::kAuto));
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->guessed) io.err("按 " + std::string(text->encoding) + " 编码读取\n");
  std::string normalized = split::Normalize(text->text);
  std::string().swap(text->text);
  std::vector<split::Piece> pieces = split::Pack(normalized, maxChars);
  if (pieces.empty()) return Fail("文本里没有可以朗读的内容");
  return pieces;
}

void printPlan(const std::vector<split::Piece>& pieces, size_t maxChars, const cli::Io& io) {
  size_t chars = 0;
  size_t numberWidth = std::to_string(pieces.size()).size();
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string number = std::to_string(i + 1);
    std::string count = std::to_string(pieces[i].chars);
    out += std::string(numberWidth - number.size(), ' ') + number + "  " +
           std::string(count.size() < 4 ? 4 - count.size() : 0, ' ') + count + " 字  " +
           EscapeControls(split::Preview(pieces[i].text, 24)) + "\n";
    chars += pieces[i].chars;
    if (out.size() >= 64 * 1024) {
      io.out(out);
      out.clear();
    }
  }
  out += "共 " + std::to_string(pieces.size()) + " 段，" + std::to_string(chars) +
         " 字（每段最多 " + std::to_string(maxChars) + " 字）\n";
  io.out(out);
}

// The subtitles of every piece, timed by the audio each piece holds, written
// a piece at a time.
Result<> writeSubs(platform::AtomicFile& file, subs::Format format,
                   const std::vector<split::Piece>& pieces, const std::vector<mp3::Stats>& stats,
                   size_t* written) {
  std::string out = subs::Header(format);
  uint64_t samples = 0;
  size_t index = 0;
  std::vector<std::string_view> texts;
  std::vector<size_t> chars;
  for (size_t i = 0; i < pieces.size() && i < stats.size(); ++i) {
    uint64_t rate = stats[i].format.sampleRate > 0 ? stats[i].format.sampleRate : 1;
    auto micros = [rate](uint64_t s) {
      return static_cast<int64_t>(s / rate * 1'000'000 + s % rate * 1'000'000 / rate);
    };
    int64_t start = micros(samples);
    samples += stats[i].samples;
    texts.clear();
    chars.clear();
    for (const split::CueSpan& cue : pieces[i].cues) {
      texts.push_back(pieces[i].CueText(cue));
      chars.push_back(cue.chars);
    }
    for (const subs::Cue& cue : subs::Spread(start, micros(samples), texts, chars))
      out += subs::Render(format, ++index, cue);
    if (out.size() >= 64 * 1024) {
      if (Result<> wrote = file.Write(out); !wrote) return wrote;
      out.clear();
    }
  }
  if (Result<> wrote = file.Write(out); !wrote) return wrote;
  *written = index;
  return file.Commit();
}

Result<> checkOptions(const TTSOptions& opts, std::optional<subs::Format>* subsFormat) {
  if (!(opts.speed >= 0.5 && opts.speed <= 2.0)) return Fail("--speed 必须在 0.5-2.0 之间");
  if (opts.maxChars < 1) return Fail("--max-chars 必须是正整数");
  if (opts.jobs < 1 || opts.jobs > 16) return Fail("--jobs 必须在 1-16 之间");
  if (opts.retries < 0 || opts.retries > 100) return Fail("--retries 必须在 0-100 之间");
  if (!opts.subs.empty()) {
    if (opts.out.empty() || opts.json) return Fail("--subs 需要同时用 -o 指定 mp3 文件");
    *subsFormat = subs::FormatOf(opts.subs);
    if (!*subsFormat)
      return Fail("字幕文件的扩展名必须是 .srt、.vtt 或 .lrc：" + EscapeControls(opts.subs));
  }
  return {};
}

}  // namespace

Result<> runArticle(std::string bytes, const TTSOptions& opts, const std::string& apiBase,
                    const cli::Io& io) {
  std::optional<subs::Format> subsFormat;
  if (Result<> ok = checkOptions(opts, &subsFormat); !ok) return ok;
  Result<std::vector<split::Piece>> pieces =
      plan(std::move(bytes), static_cast<size_t>(opts.maxChars), opts.encoding, io);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  if (opts.dryRun) {
    printPlan(*pieces, static_cast<size_t>(opts.maxChars), io);
    return {};
  }

  Result<std::string> key = config::ResolveAPIKey(io.getenv);
  if (!key) return std::unexpected(std::move(key.error()));

  const size_t count = pieces->size();
  Output output = opts.json          ? Output::kJSON
                  : opts.out.empty() ? Output::kURLs
                  : opts.out == "-"  ? Output::kStream
                                     : Output::kFile;
  Run run{opts, apiBase, *key, io, *pieces, output, "", {}, 0};
  Shared shared;
  shared.states.assign(count, State::kWaiting);
  shared.replies.resize(output == Output::kURLs || output == Output::kJSON ? count : 0);
  shared.audio.resize(output == Output::kStream ? count : 0);
  if (output == Output::kStream) run.window = static_cast<size_t>(opts.jobs) * kStreamWindowPerJob;

  // Every file is opened before the first piece is paid for, so that a
  // result that could not be saved is never asked for.
  std::optional<platform::AtomicFile> outFile;
  std::optional<platform::AtomicFile> subsFile;
  if (output == Output::kFile) {
    Result<platform::AtomicFile> opened =
        platform::AtomicFile::Create(opts.out, platform::Access::kShared);
    if (!opened) return std::unexpected(Wrap("下载失败：", std::move(opened.error())));
    outFile.emplace(std::move(*opened));
  }
  if (subsFormat) {
    Result<platform::AtomicFile> opened =
        platform::AtomicFile::Create(opts.subs, platform::Access::kShared);
    if (!opened) return std::unexpected(Wrap("字幕写入失败：", std::move(opened.error())));
    subsFile.emplace(std::move(*opened));
  }
  size_t reused = 0;
  if (output == Output::kFile) {
    run.partsDir = opts.out + ".parts";
    if (Result<> made = platform::MakePrivateDirs(run.partsDir); !made)
      return std::unexpected(Wrap("下载失败：", std::move(made.error())));
    for (size_t i = 0; i < count; ++i) {
      run.partFiles.push_back(run.partsDir + "/" +
                              partName(opts.voice, opts.speed, (*pieces)[i].text));
      Result<std::string> kept = platform::ReadRegularFile(run.partFiles[i], kMaxPieceBytes);
      if (!kept) continue;
      if (!mp3::Read(*kept)) continue;
      shared.states[i] = State::kDone;
      shared.done++;
      shared.doneChars += (*pieces)[i].chars;
      ++reused;
    }
    if (reused > 0)
      io.err("复用 " + EscapeControls(run.partsDir) + " 里已合成的 " + std::to_string(reused) +
             " 段（共 " + std::to_string(count) + " 段）\n");
  }

  size_t totalChars = 0;
  for (const split::Piece& p : *pieces) totalChars += p.chars;
  Progress progress(io, platform::StderrIsTerminal(), count, totalChars, shared.doneChars);

  // Whatever goes to standard output goes out in order, from this thread.
  std::optional<mp3::StreamJoiner> stream;
  std::vector<mp3::Stats> streamed;
  if (output == Output::kStream)
    stream.emplace([&io](std::string_view frames) -> Result<> {
      io.out(frames);
      return {};
    });

  std::vector<std::thread> workers;
  size_t jobs = std::min(static_cast<size_t>(opts.jobs), count - reused);
  for (size_t i = 0; i < jobs; ++i) workers.emplace_back(work, std::cref(run), std::ref(shared));

  std::optional<std::pair<size_t, Error>> failure;
  {
    std::unique_lock lock(shared.mu);
    for (;;) {
      shared.changed.wait_for(lock, kProgressEvery);
      if (shared.failure) break;
      size_t piecesDone = shared.done, charsDone = shared.doneChars;
      bool more = true;
      while (shared.written < count && shared.states[shared.written] == State::kDone) {
        size_t i = shared.written;
        std::string text;
        std::string audio;
        if (output == Output::kURLs) text = EscapeControls(shared.replies[i].URL) + "\n";
        if (output == Output::kStream) audio = std::move(shared.audio[i]);
        lock.unlock();
        Result<> wrote;
        if (output == Output::kURLs) {
          progress.Clear();  // standard output may be the same terminal
          io.out(text);
        }
        if (output == Output::kStream) {
          Result<mp3::Stats> frames = stream->Add(audio);
          if (frames)
            streamed.push_back(*frames);
          else
            wrote = std::unexpected(std::move(frames.error()));
        }
        lock.lock();
        if (!wrote) {
          if (!shared.failure) shared.failure.emplace(i, std::move(wrote.error()));
          break;
        }
        ++shared.written;
        shared.changed.notify_all();  // room in the window
        if (platform::OutputClosed()) more = false;
      }
      if (shared.failure || !more || shared.written == count) break;
      lock.unlock();
      progress.Draw(piecesDone, charsDone);
      lock.lock();
    }
    shared.stop = true;
    shared.changed.notify_all();
    failure = std::move(shared.failure);
  }
  // Pieces in flight are finished and kept: they may have been paid for.
  for (std::thread& w : workers) w.join();
  progress.Clear();
  if (failure) return std::unexpected(Wrap(pieceLabel(failure->first), std::move(failure->second)));
  if (shared.written < count) return {};  // the reader of standard output has gone

  if (output == Output::kJSON) {
    // The writer's list type: a JSON array of the records.
    std::optional<std::vector<api::TTSResponse>> replies = std::move(shared.replies);
    io.out(json::EncodeIndent(replies) + "\n");
    return {};
  }
  if (output == Output::kURLs) return {};

  std::vector<mp3::Stats> stats;
  std::string saved;
  if (output == Output::kFile) {
    size_t failed = 0;
    uint64_t bytesOut = 0;
    Result<std::vector<mp3::Stats>> joined = mp3::JoinAll(
        count,
        [&](size_t i) { return platform::ReadRegularFile(run.partFiles[i], kMaxPieceBytes); },
        [&](std::string_view data) -> Result<> {
          bytesOut += data.size();
          return outFile->Write(data);
        },
        &failed);
    if (!joined) {
      // A piece that does not fit, or the output that could not be written.
      std::string where = failed == mp3::kNoPiece ? "下载失败：" : pieceLabel(failed);
      return std::unexpected(Wrap(where, std::move(joined.error())));
    }
    if (Result<> done = outFile->Commit(); !done)
      return std::unexpected(Wrap("下载失败：", std::move(done.error())));
    stats = std::move(*joined);
    saved = "saved " + std::to_string(bytesOut) + " bytes to " + opts.out + "\n";
  } else {
    stats = std::move(streamed);
  }
  std::string savedSubs;
  if (subsFile) {
    size_t cues = 0;
    if (Result<> done = writeSubs(*subsFile, *subsFormat, *pieces, stats, &cues); !done)
      return std::unexpected(Wrap("字幕写入失败：", std::move(done.error())));
    savedSubs = "saved " + std::to_string(cues) + " cues to " + opts.subs + "\n";
  }
  if (output == Output::kFile) {
    // The joined file is in place: its pieces, and any left by an earlier
    // edit of the text or by a killed run, have served their purpose.
    if (Result<std::vector<std::string>> left = platform::ListDir(run.partsDir))
      for (const std::string& name : *left)
        if (isPartFile(name)) (void)platform::RemoveFile(run.partsDir + "/" + name);
    (void)platform::RemoveDir(run.partsDir);
  }
  io.err(saved + savedSubs);
  return {};
}

}  // namespace zel::cmd
