/*
 * Finds the newest signed endpoints list that can be had at startup. Discover reads the stored
 * version floor and the cached list, gathers the origins to ask, and probes them on a few threads
 * while the calling thread imports the public key. Network and cache lists go through the same
 * Verify, which checks signature, form, version floor and expiry. The highest version wins; if it
 * came from the network with new bytes it is written to the cache, and the floor is raised so that
 * older lists are refused later. Cache trouble is logged or ignored rather than thrown.
 */
#include "update/engine/endpoints_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <future>
#include <system_error>
#include <thread>

#include "update/base/deadline.h"
#include "update/base/errno_text.h"
#include "update/base/folder_uri.h"
#include "update/base/text_decoder.h"
#include "update/base/unique_fd.h"
#include "update/base/white_space.h"
#include "update/crypto/embedded_keys.h"
#include "update/engine/default_origins.h"
#include "update/folder/atomic_file.h"
#include "update/net/read_small.h"

namespace wn6::update {

namespace {

constexpr char kJsonFile[] = "hWN6Launcher.endpoints.json";
constexpr char kSigFile[] = "hWN6Launcher.endpoints.sig";
constexpr char kFloorFile[] = "hWN6Launcher.endpoints.floor";
constexpr std::size_t kReadPiece = 16384;
// The floor file holds one decimal number (as text, perhaps with a byte-order mark).
constexpr std::size_t kFloorLimit = 1024;

[[noreturn]] void ThrowErrno(const std::string& what, int error) {
  throw LocalFileException(what + ": " + ErrnoText(error), error);
}

// Reads a whole local file without following a link at its name; nullopt when it is missing.
// LocalFileException when it is larger than `cap`: none of the cache files can be larger in
// a cache this class wrote, and a planted giant must not cost its size in memory.
std::optional<std::string> ReadLocal(const std::filesystem::path& file, std::size_t cap) {
  // O_NOFOLLOW makes a symbolic link at the last path component fail the open. O_NONBLOCK keeps
  // the open from hanging on a FIFO that has no writer, so the regular-file check below gets its
  // turn to refuse it.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno(file.string(), errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowErrno(file.string(), errno);
  if (!S_ISREG(st.st_mode)) throw LocalFileException(file.string() + ": not a regular file");
  auto too_large = [&] {
    return LocalFileException(file.string() + ": larger than " + std::to_string(cap) + " bytes");
  };
  // Refused before anything is read. A file of exactly `cap` bytes passes, one byte more does not.
  if (static_cast<std::uint64_t>(st.st_size) > cap) throw too_large();
  std::string bytes;
  // Reading in pieces bounds the cost of a file that grows meanwhile: `bytes` holds at most `cap`
  // plus one piece before the check in the loop throws.
  char buf[kReadPiece];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(file.string(), errno);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > cap) throw too_large();  // it grew while it was read
  }
  return bytes;
}

std::string FormatDate(const JsonDateTime& value) {
  return FormatIso8601(value).substr(0, 10);  // yyyy-MM-dd in the document's own offset
}

// Follows the chain of inner errors to its end, because the last one names the root cause; an
// error with no inner one gives its own message.
std::string InnermostMessage(std::exception_ptr error) {
  std::string message = MessageOf(error);
  for (auto inner = InnerOf(error); inner; inner = InnerOf(inner)) message = MessageOf(inner);
  return message;
}

}  // namespace

EndpointsDiscoveryOptions EndpointsDiscoveryOptions::Defaults() {
  EndpointsDiscoveryOptions options;
  options.builtin_origins = DefaultBaseUrls();
  options.key_pem = std::string(EmbeddedEndpointsKeyPem());
  return options;
}

// An empty `clock` falls back to UtcNow. The file operations are only pointed to, so a supplied
// object must outlive this one. That pointer is read from the member options_, since the parameter
// has been moved from; options_ must therefore stay declared before file_operations_, as members
// are initialised in declaration order.
EndpointsDiscovery::EndpointsDiscovery(net::IHttpSource& source, std::filesystem::path cache_folder,
                                       LogFn log, ClockFn clock, EndpointsDiscoveryOptions options)
    : source_(source),
      cache_folder_(std::move(cache_folder)),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : ClockFn([] { return UtcNow(); })),
      options_(std::move(options)),
      file_operations_(options_.file_operations != nullptr ? options_.file_operations
                                                           : &SystemFileOperations()) {}

// Each cache file is listed with its .tmp name. A file added to the cache needs both names added
// here by hand.
const std::vector<std::string>& EndpointsDiscovery::CacheFileNames() {
  static const std::vector<std::string> kNames = {
      kJsonFile,
      kSigFile,
      kFloorFile,
      std::string(kJsonFile) + ".tmp",
      std::string(kSigFile) + ".tmp",
      std::string(kFloorFile) + ".tmp",
  };
  return kNames;
}

// Probes call this from several threads at once, so the log function must bear concurrent calls.
// The same holds for the clock, which Verify reads.
void EndpointsDiscovery::Log(const std::string& line) const {
  if (log_) log_(line);
}

// A short name for the log and for the list's source: path /launcher/ on host h gives h/launcher,
// and a bare root path gives just h.
std::string EndpointsDiscovery::Label(const Uri& origin) {
  std::string path = origin.Path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return origin.Host() + path;
}

// A valid cache does not spare the probes; it adds origins to ask and competes with what they
// return. nullopt means that neither the network nor the cache had an acceptable list.
// Cancellation and a key that cannot be imported are thrown.
std::optional<VerifiedEndpoints> EndpointsDiscovery::Discover(const std::vector<Uri>& extra_origins,
                                                              std::stop_token token) {
  const std::int64_t floor = ReadFloor();
  const std::optional<VerifiedEndpoints> cached = LoadCache();
  const EndpointsDoc* cached_doc = cached ? cached->doc.get() : nullptr;

  std::vector<Uri> candidates;
  // An origin already present keeps its earlier place, so it is probed once. The order matters
  // beyond that: it settles ties between equal versions.
  const auto add = [&](Uri uri) {
    if (std::find(candidates.begin(), candidates.end(), uri) == candidates.end()) {
      candidates.push_back(std::move(uri));
    }
  };
  for (const Uri& origin : options_.builtin_origins) {
    if (!EndpointsRules::IsRetired(cached_doc, origin)) add(origin);
  }
  // The retired check above covers the built-in origins alone; extra origins are added even if the
  // cached list retires them.
  for (const Uri& origin : extra_origins) add(FolderUri(origin));
  if (cached_doc) {
    for (auto& base : EndpointsRules::OrderedBases(*cached_doc, "mirror")) add(std::move(base));
    for (auto& base : EndpointsRules::OrderedBases(*cached_doc, "fallback")) add(std::move(base));
  }

  // Importing the key is often the process's first OpenSSL work, and a probe needs it only
  // once a list has arrived: it is imported while the probes wait on the network.
  std::promise<EcdsaPublicKey> key_promise;
  const std::shared_future<EcdsaPublicKey> key = key_promise.get_future().share();
  std::exception_ptr key_failure;
  std::vector<std::optional<VerifiedEndpoints>> results(candidates.size());
  std::vector<std::exception_ptr> failures(candidates.size());
  {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
      // The atomic counter gives each index to one worker, so the workers write to separate slots
      // of `results` and `failures` without a lock. Slots left unvisited after a stop stay empty,
      // and the stop check after the join keeps them from passing for a finished search.
      for (std::size_t i = next++; i < candidates.size() && !token.stop_requested(); i = next++) {
        try {
          results[i] = Probe(candidates[i], floor, key, token);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
    };
    // Three candidates with a limit of 8 make 3 threads, and a limit of 0 or below still makes
    // one. The limit is raised to 1 before the cast, as a negative value would turn into a huge
    // unsigned one.
    const std::size_t workers = std::min<std::size_t>(
        candidates.size(), static_cast<std::size_t>(std::max(1, options_.max_parallel_probes)));
    // A thread that cannot be made leaves the probes to those that could: throwing from
    // here would have the ones already started joined while they wait for a key that is
    // never set. With none, the error ends the discovery once the key is settled.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    std::exception_ptr no_thread;
    try {
      for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(worker);
    } catch (const std::system_error&) {
      if (threads.empty()) no_thread = std::current_exception();
    }
    try {
      key_promise.set_value(UpdateSigning::ImportKey(options_.key_pem));
    } catch (...) {
      key_failure = std::current_exception();
      key_promise.set_exception(key_failure);
    }
    if (no_thread) std::rethrow_exception(no_thread);
  }
  // The threads have been joined here, so both vectors can be read freely. Probe logs a failed
  // key.get() as an unreachable origin and returns nothing; without this rethrow a bad key would
  // look like a network without lists.
  if (key_failure) std::rethrow_exception(key_failure);
  ThrowIfStopRequested(token);
  // Probe turns ordinary errors into an empty result, so an entry here is something it could not
  // absorb, such as a log function that throws while the failure is being reported.
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  const VerifiedEndpoints* best = nullptr;
  for (const auto& result : results) {
    // Strictly greater, so among equal versions the earliest candidate stays.
    if (result && (!best || result->doc->version > best->doc->version)) best = &*result;
  }
  // The cache wins only with a higher version: cached v7 beats a probed v6, but a probed v7 is
  // kept over a cached v7.
  if (cached && (!best || best->doc->version < cached->doc->version)) best = &*cached;
  if (!best) {
    Log("endpoints: no signed list found; compiled defaults");
    return std::nullopt;
  }
  // `best` points into `results` or at `cached`, so comparing addresses tells where the list came
  // from.
  const bool best_is_cache = cached && best == &*cached;
  // The same bytes as the cached list are not written again; a list of equal version but different
  // text does replace it.
  if (!best_is_cache && (!cached || *best->json != *cached->json)) SaveCache(*best);
  Log("endpoints: using v" + std::to_string(best->doc->version) + " from " + best->source);
  return *best;
}

std::optional<VerifiedEndpoints> EndpointsDiscovery::Probe(const Uri& origin, std::int64_t floor,
                                                           std::shared_future<EcdsaPublicKey> key,
                                                           std::stop_token token) const {
  const std::string label = Label(origin);
  // One deadline spans both downloads, so a slow list leaves less time for its signature.
  Deadline deadline(token, options_.probe_timeout);
  try {
    std::string json = net::ReadSmall(source_, origin.Resolve("endpoints/endpoints.json"),
                                      kJsonLimit, deadline.Token());
    std::string sig = net::ReadSmall(source_, origin.Resolve("endpoints/endpoints.sig"), kSigLimit,
                                     deadline.Token());
    auto [doc, outcome] = Verify(json, sig, floor, key.get());
    Log("endpoints probe " + label + ": " + outcome);
    if (!doc) return std::nullopt;
    return VerifiedEndpoints{std::make_shared<const EndpointsDoc>(std::move(*doc)),
                             std::make_shared<const std::string>(std::move(json)),
                             std::make_shared<const std::string>(std::move(sig)), label};
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The deadline's token can also end a download, so the caller's own token is asked: its stop
    // cancels the discovery, while a mere timeout falls through and counts as an unreachable
    // origin.
    if (token.stop_requested()) throw OperationCanceled();
    std::string reason;
    try {
      // Rethrown only to sort it by type: an HTTP error that carries a status logs that number,
      // others log their innermost message.
      throw;
    } catch (const net::HttpSourceException& e) {
      reason = e.StatusCode() ? std::to_string(*e.StatusCode()) : InnermostMessage(error);
    } catch (...) {
      reason = InnermostMessage(error);
    }
    Log("endpoints probe " + label + ": unreachable (" + reason + ")");
    return std::nullopt;
  }
}

std::pair<std::optional<EndpointsDoc>, std::string> EndpointsDiscovery::Verify(
    std::string_view json, std::string_view sig, std::int64_t floor,
    const EcdsaPublicKey& key) const {
  // The signature comes first, so bytes that were not signed with this key never reach the parser.
  if (!UpdateSigning::Verify(json, sig, key)) return {std::nullopt, "bad-sig"};
  EndpointsDoc doc;
  try {
    doc = EndpointsRules::Parse(json);
  } catch (const UpdateException& e) {
    return {std::nullopt, "bad-doc (" + e.Message() + ")"};
  }
  // With a floor of 7, v6 is refused as a replay and v7 still passes, so the list that set the
  // floor stays usable.
  if (doc.version < floor) {
    return {std::nullopt,
            "replay (v" + std::to_string(doc.version) + " < floor v" + std::to_string(floor) + ")"};
  }
  // The expiry instant itself already counts as expired.
  if (!(clock_() < doc.expires_utc.utc)) {
    return {std::nullopt,
            "expired (v" + std::to_string(doc.version) + ", " + FormatDate(doc.expires_utc) + ")"};
  }
  std::string outcome = "ok v" + std::to_string(doc.version);
  return {std::move(doc), std::move(outcome)};
}

// A missing, unreadable or malformed file gives 0, the same as having no floor yet.
std::int64_t EndpointsDiscovery::ReadFloor() const {
  try {
    const auto text = ReadLocal(cache_folder_ / kFloorFile, kFloorLimit);
    if (!text) return 0;
    // Read as text: a byte-order mark is not part of it.
    const std::string decoded = DecodeText(*text);
    std::string_view digits = TrimWhiteSpace(decoded);
    // One sign at most; from_chars takes a "-" but not a "+".
    if (digits.starts_with('+')) {
      digits.remove_prefix(1);
      // Without this, "+-5" would lose its plus and then be read as -5.
      if (digits.starts_with('-')) return 0;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be one number: "12a" stops short of the end, and a value too large for
    // 64 bits sets an error, so both give 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
    return value;
  } catch (const IOException&) {
    return 0;
  }
}

std::optional<VerifiedEndpoints> EndpointsDiscovery::LoadCache() const {
  std::optional<std::string> json, sig;
  try {
    json = ReadLocal(cache_folder_ / kJsonFile, kJsonLimit);
    sig = ReadLocal(cache_folder_ / kSigFile, kSigLimit);
  } catch (const IOException&) {
    return std::nullopt;
  }
  if (!json || !sig) return std::nullopt;
  // Outside the try, so a key that cannot be imported ends Discover instead of passing for an
  // empty cache.
  const EcdsaPublicKey key = UpdateSigning::ImportKey(options_.key_pem);
  auto [doc, outcome] = Verify(*json, *sig, ReadFloor(), key);
  if (!doc) {
    Log("endpoints cache: " + outcome);
    return std::nullopt;
  }
  return VerifiedEndpoints{std::make_shared<const EndpointsDoc>(std::move(*doc)),
                           std::make_shared<const std::string>(std::move(*json)),
                           std::make_shared<const std::string>(std::move(*sig)), "cache"};
}

void EndpointsDiscovery::SaveCache(const VerifiedEndpoints& list) const {
  try {
    // The error-code form lets the failure be rethrown as a type the handler below catches; a
    // filesystem_error would escape it and lose the list already found.
    std::error_code ec;
    std::filesystem::create_directories(cache_folder_, ec);
    if (ec) throw LocalFileException(cache_folder_.string() + ": " + ErrnoText(ec.value()));
    // Replaced together: a list beside the signature of another verifies at no start.
    const AtomicFile pair[] = {{kJsonFile, *list.json}, {kSigFile, *list.sig}};
    WriteFilesAtomic(cache_folder_, pair, *file_operations_);
    // Raised only after the pair is in place, and never lowered. Were the floor set to 7 first and
    // the pair then not written, a cached v6 would be refused at the next start.
    if (ReadFloor() < list.doc->version) WriteAtomic(kFloorFile, std::to_string(list.doc->version));
  } catch (const IOException& e) {
    Log("endpoints cache: not saved (" + e.Message() + ")");
  }
}

void EndpointsDiscovery::WriteAtomic(const std::string& name, std::string_view bytes) const {
  WriteFileAtomic(cache_folder_, name, bytes, *file_operations_);
}

}  // namespace wn6::update
