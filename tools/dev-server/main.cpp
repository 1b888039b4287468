// zel-dev-server: a local text-to-speech service for developing and trying zel.
// The command line is parsed here; the routes live in service.cpp.
#include <arpa/inet.h>
#include <getopt.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log.hpp"
#include "service.hpp"
#include "store.hpp"

namespace {

using zel::devserver::Store;

// The defaults quoted here are typed by hand from ServeOptions, and the option names from the
// table in parseOptions, so a change to either has to be made here too.
constexpr std::string_view kHelp =
    "zel-dev-server: a local text-to-speech service for zel, with real Mandarin speech\n"
    "(espeak-ng, LAME), API keys, a balance and a browser sign-in page.\n"
    "\n"
    "Usage:\n"
    "  zel-dev-server serve --data DIR [--host H [--allow-remote]] [--port N]\n"
    "                       [--tls-cert F --tls-key F] [--latency MS] [--max-busy N]\n"
    "  zel-dev-server key create --data DIR\n"
    "  zel-dev-server --help | --version\n"
    "\n"
    "serve          Answers zel's requests until SIGINT or SIGTERM. When ready it prints\n"
    "               one line, \"listening on http://H:PORT\", on standard output; every\n"
    "               request is logged on standard error.\n"
    "  --data DIR           the data folder: database and MP3 files (made if missing)\n"
    "  --host H             the address to listen on (default 127.0.0.1); one that is\n"
    "                       not loopback needs --allow-remote\n"
    "  --allow-remote       listen on a --host that other machines can reach. Anyone\n"
    "                       who reaches the port can then sign in, make keys and\n"
    "                       synthesize on the development account: for a network you\n"
    "                       trust, never the internet\n"
    "  --port N             the port; 0, the default, picks a free one\n"
    "  --tls-cert F         serve HTTPS with this PEM certificate (needs --tls-key)\n"
    "  --tls-key F          the certificate's PEM private key\n"
    "  --device-lifetime S  seconds a sign-in waits for approval (default 600)\n"
    "  --device-interval S  seconds zel waits between polls (default 2)\n"
    "  --latency MS         wait MS milliseconds before answering each synthesis, as a\n"
    "                       hosted service takes its time (default 0); syntheses wait\n"
    "                       side by side\n"
    "  --max-busy N         make at most N syntheses at once; more are answered 429\n"
    "                       with Retry-After: 1 (default: no limit)\n"
    "key create     Makes an API key of the development account and prints it; only\n"
    "               its hash is stored, so it is shown this once.\n"
    "\n"
    "Point zel at the server with: zel --api http://H:PORT <command>\n";

// A usage error: the message, a hint and status 2.
int usage(const std::string& message) {
  std::fprintf(stderr, "zel-dev-server: %s\nTry 'zel-dev-server --help' for more information.\n",
               message.c_str());
  return 2;
}

// The whole text must be one decimal number from min to max, both included. from_chars skips no
// spaces and takes no plus sign, and it stops at the first character that does not fit: "80x"
// parses as 80 but leaves end before the x, so it is refused. Empty text and values too large for
// int64_t come back as an error in ec.
std::optional<int64_t> parseNumber(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return std::nullopt;
  return value;
}

// Holds the defaults until parseOptions overwrites them. An empty data means that --data was not
// given, empty TLS paths mean plain HTTP, port 0 asks for a free port and maxBusy 0 sets no limit.
// keyCreate uses data alone.
struct ServeOptions {
  std::string data, host = "127.0.0.1", tlsCert, tlsKey;
  int64_t port = 0, lifetime = 600, interval = 2, latencyMs = 0, maxBusy = 0;
  bool allowRemote = false;
};

// Whether every address the host name stands for is a loopback address
// (127.0.0.0/8, ::1, or 127.x as an IPv4-mapped IPv6 address); nullopt when it
// cannot be resolved, which binding will report.
std::optional<bool> isLoopback(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With one socket type asked for, each address is listed once instead of once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  bool loopback = true;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto addr = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      loopback = loopback && (addr >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      const in6_addr& addr = reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
      loopback = loopback && (IN6_IS_ADDR_LOOPBACK(&addr) ||
                              (IN6_IS_ADDR_V4MAPPED(&addr) && addr.s6_addr[12] == 127));
    } else {
      loopback = false;
    }
  }
  freeaddrinfo(found);
  return loopback;
}

// Parses the options after a subcommand with getopt_long; `allowed` limits
// them to the subcommand's own. Returns a status to exit with on failure.
std::optional<int> parseOptions(int argc, char** argv, ServeOptions& o, std::string_view allowed) {
  // The last column is what getopt_long returns, and it ties three places together: a new option
  // needs a row here, a case in the switch and its letter in the `allowed` string of each
  // subcommand that takes it. getopt_long also accepts unambiguous prefixes, so --lat means
  // --latency until another option starts the same way.
  static const option longOptions[] = {
      {"data", required_argument, nullptr, 'd'},
      {"host", required_argument, nullptr, 'H'},
      {"port", required_argument, nullptr, 'p'},
      {"tls-cert", required_argument, nullptr, 'c'},
      {"tls-key", required_argument, nullptr, 'k'},
      {"device-lifetime", required_argument, nullptr, 'l'},
      {"device-interval", required_argument, nullptr, 'i'},
      {"allow-remote", no_argument, nullptr, 'r'},
      {"latency", required_argument, nullptr, 't'},
      {"max-busy", required_argument, nullptr, 'b'},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt's own messages, since usage() words them here.
  opterr = 0;
  // Scanning starts after argv[0], which the callers make the subcommand's own word.
  optind = 1;
  int c = 0;
  int at = 0;
  // The "+" stops the scan at the first argument that is not an option, and no short options are
  // declared. `at` receives the row of the matched long option, from which the messages below take
  // its full name.
  while ((c = getopt_long(argc, argv, "+", longOptions, &at)) != -1) {
    // optarg is null for an option without a value, and a std::string must not be built from null.
    std::string value = optarg ? optarg : "";
    if (c != '?' && allowed.find(static_cast<char>(c)) == std::string_view::npos)
      return usage(std::string("unknown option --") + longOptions[at].name);
    if (c == '?') {
      std::string name = argv[optind - 1];
      // optopt holds the option's letter when its value is missing, as with a final --port, and 0
      // when the name is unknown. A flag given a value, as in --allow-remote=yes, sets it too; the
      // test for "=" sends that to the message below.
      if (optopt != 0 && c == '?' && name.rfind("--", 0) == 0 &&
          name.find('=') == std::string::npos)
        return usage("option " + name + " needs a value");
      return usage("unknown option " + name);
    }
    // Prints the usage error itself, so a case that gets nullopt only has to return 2, the status
    // usage() gives.
    auto number = [&](int64_t min, int64_t max) -> std::optional<int64_t> {
      auto n = parseNumber(value, min, max);
      if (!n) usage("invalid value \"" + value + "\" for --" + longOptions[at].name);
      return n;
    };
    std::optional<int64_t> n;
    switch (c) {
      case 'd':
        o.data = value;
        break;
      case 'H':
        o.host = value;
        break;
      case 'c':
        o.tlsCert = value;
        break;
      case 'k':
        o.tlsKey = value;
        break;
      case 'p':
        if (!(n = number(0, 65535))) return 2;
        o.port = *n;
        break;
      case 'l':
        if (!(n = number(1, 86400))) return 2;
        o.lifetime = *n;
        break;
      case 'i':
        if (!(n = number(1, 3600))) return 2;
        o.interval = *n;
        break;
      case 'r':
        o.allowRemote = true;
        break;
      case 't':
        if (!(n = number(0, 60'000))) return 2;
        o.latencyMs = *n;
        break;
      case 'b':
        // The value also sizes the worker pool in serve: 100 gives 116 workers, while anything up
        // to 16 keeps the minimum of 32. Zero is refused here, so only leaving the option out
        // means no limit.
        if (!(n = number(1, 10'000))) return 2;
        o.maxBusy = *n;
        break;
    }
  }
  // Whatever the scan stopped at is left over: "serve foo --data d" is refused for foo, before the
  // missing --data is considered.
  if (optind < argc) return usage(std::string("unexpected argument \"") + argv[optind] + "\"");
  if (o.data.empty()) return usage("--data DIR is required");
  return std::nullopt;
}

// Returns 0 with `store` filled, or logs the error and returns 1 with `store` untouched; callers
// pass a nonzero result on as the exit status.
int openStore(const std::string& data, std::unique_ptr<Store>& store) {
  auto opened = Store::Open(data);
  if (!opened) {
    zel::devserver::LogFailure(opened.error());
    return 1;
  }
  store = std::move(*opened);
  return 0;
}

int keyCreate(int argc, char** argv) {
  ServeOptions o;
  if (auto status = parseOptions(argc, argv, o, "d")) return *status;
  std::unique_ptr<Store> store;
  if (int status = openStore(o.data, store)) return status;
  auto account = store->DevAccount();
  // A failed account lookup is carried over into key, so the one check below reports either error.
  auto key = account ? store->CreateKey(account->id) : std::unexpected(account.error());
  if (!key) {
    zel::devserver::LogFailure(key.error());
    return 1;
  }
  // The key goes alone to standard output and failures go to standard error, so a script can
  // capture it.
  std::printf("%s\n", key->c_str());
  return 0;
}

int serve(int argc, char** argv) {
  ServeOptions o;
  if (auto status = parseOptions(argc, argv, o, "dHpcklirtb")) return *status;
  if (o.tlsCert.empty() != o.tlsKey.empty()) return usage("--tls-cert and --tls-key go together");
  // This has to come before the loopback check, where a name that does not resolve counts as not
  // remote.
  if (o.host.empty()) return usage("--host needs an address");
  // Anyone who reaches the server can sign in and spend the account: that
  // reach must be asked for.
  bool remote = !isLoopback(o.host).value_or(true);
  if (remote && !o.allowRemote)
    return usage("--host " + o.host +
                 " is reachable from other machines, where anyone could sign in and "
                 "synthesize; add --allow-remote to listen there anyway");
  // Opened only after the command line has passed, so a refused one does not create the data
  // folder. Declared before the server, the store is also destroyed after it, and so outlives the
  // routes mounted on it.
  std::unique_ptr<Store> store;
  if (int status = openStore(o.data, store)) return status;

  bool tls = !o.tlsCert.empty();
  // Enough workers that the syntheses allowed at once leave room for other requests.
  zel::devserver::Front server(
      {.workers = static_cast<size_t>(std::max<int64_t>(32, o.maxBusy + 16))});
  if (tls) {
    // The poller looks at the TLS context for each connection it admits, so the certificate has to
    // be loaded before listening starts.
    if (auto loaded = server.UseTLS(o.tlsCert, o.tlsKey); !loaded) {
      zel::devserver::LogFailure(loaded.error());
      return 1;
    }
  }
  zel::devserver::Mount(server, *store,
                        {.dataDir = o.data,
                         .scheme = tls ? "https" : "http",
                         .host = o.host,
                         .deviceLifetime = o.lifetime,
                         .deviceInterval = o.interval,
                         .latency = std::chrono::milliseconds(o.latencyMs),
                         .maxBusy = o.maxBusy});

  int port = static_cast<int>(o.port);
  // Binding happens on this thread, before the listener exists, so that a failure can be reported
  // at once and the port picked for 0 is known for the messages below. Both ways of failing end up
  // as a negative port.
  if (port == 0) {
    port = server.bind_to_any_port(o.host);
  } else if (!server.bind_to_port(o.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "zel-dev-server: cannot listen on %s port %lld\n", o.host.c_str(),
                 static_cast<long long>(o.port));
    return 1;
  }

  // The signals are taken by this thread alone, with sigwait; the server's
  // threads never see them. SIGUSR1 says that the listener ended by itself.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, s);
  // New threads inherit the signal mask, so this must come before the listener is created; the
  // poller and the workers are started from that thread and inherit it in turn. A blocked signal
  // stays pending, so one that arrives before sigwait is not lost.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Written by the listener thread and read only after join(), so it needs no lock.
  bool listened = true;
  std::thread listener([&] {
    listened = server.listen_after_bind();
    kill(getpid(), SIGUSR1);
  });

  // An IPv6 address needs brackets in a URL to keep its colons apart from the port's: ::1 on port
  // 8080 becomes [::1]:8080.
  std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  if (remote)
    std::fprintf(stderr,
                 "zel-dev-server: warning: listening on %s, which other machines can reach: "
                 "anyone who reaches port %d can sign in, make API keys and synthesize on the "
                 "development account. This server is for development; keep it off the "
                 "internet.\n",
                 host.c_str(), port);
  // The line says that connections are taken, and a signal after it stops the server.
  if (auto started = server.WaitUntilListening(std::chrono::seconds(10)); !started) {
    zel::devserver::LogFailure(started.error());
    server.stop();
    // Returning with the thread still joinable would end the program through std::terminate.
    listener.join();
    return 1;
  }
  std::printf("listening on %s://%s:%d\n", tls ? "https" : "http", host.c_str(), port);
  // Standard output is buffered in full when it is a pipe or a file, so without the flush a script
  // waiting for this line would not see it.
  std::fflush(stdout);

  int got = 0;
  sigwait(&signals, &got);
  server.stop();
  listener.join();
  if (got != SIGUSR1) zel::devserver::LogFailure("stopped");
  // Status 1 is for a listener that ended by itself with a failure; a stop by SIGINT or SIGTERM
  // gives 0.
  return got == SIGUSR1 && !listened ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage("a command is needed: serve or key create");
  // Help and version are recognised only as the first argument: "serve --help" reaches
  // parseOptions and is refused as an unknown option.
  if (args[0] == "--help" || args[0] == "-h") {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("zel-dev-server %s\n", ZEL_DEV_SERVER_VERSION);
    return 0;
  }
  if (args[0] == "serve") return serve(argc - 1, argv + 1);
  if (args[0] == "key") {
    if (args.size() < 2 || args[1] != "create")
      return usage(args.size() < 2 ? "key needs a subcommand: create"
                                   : "unknown key subcommand \"" + std::string(args[1]) + "\"");
    // Two words are dropped, so that "create" stands where getopt_long expects the program's name,
    // as "serve" does above.
    return keyCreate(argc - 2, argv + 2);
  }
  return usage("unknown command \"" + std::string(args[0]) + "\"");
}
