/*
 * Finds, downloads, verifies and installs a newer version of the program, and offers these steps
 * to pages as plugin commands. The check asks the configured endpoints in turn and yields update
 * details only for a higher version. The download goes to a file without a name and becomes a
 * Package only after its signature has been verified; the install unpacks it beside the program's
 * folder and then swaps the folders. The commands run this work through spawn_blocking and link
 * the steps by numeric ids in a shared table, so a page passes ids and not package bytes.
 */
#include "framework/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <variant>

#include "util/base64.h"
#include "util/http_client.h"
#include "util/os_error.h"
#include "util/tar_unpack.h"

namespace fs = std::filesystem;

namespace fw {

using vantorel::err;
using vantorel::os_error_text;
using vantorel::Result;
using vantorel::VoidResult;

namespace {


// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, as an empty one matches at each position.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Accepts both line endings, and a final newline adds no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// An empty pre list marks a release; otherwise it holds the dot-separated identifiers after the
// dash.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> number(const std::string& s) {
  // Eighteen digits fit in 64 bits, so stoull cannot overflow and throw. A leading zero is
  // refused: "0" passes, "01" does not.
  if (!all_digits(s) || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return std::stoull(s);
}

// Turns "v1.2.3-beta.1+7" into 1, 2, 3 and the identifiers "beta" and "1". The part after the plus
// is cut first, so a dash inside it, as in "1.0.0+a-b", is not taken for the start of a
// pre-release.
std::optional<SemVer> parse_version(std::string text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
  if (auto plus = text.find('+'); plus != std::string::npos) text.resize(plus);
  SemVer v;
  std::string core = text;
  if (auto dash = text.find('-'); dash != std::string::npos) {
    core = text.substr(0, dash);
    std::string pre = text.substr(dash + 1);
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = pre.find('.', start);
      std::string id = pre.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      // Refuses a bare trailing dash and doubled dots, such as "1.0.0-" and "1.0.0-a..b".
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
      v.pre.push_back(id);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string::npos)) return std::nullopt;
    auto n = number(core.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    start = dot + 1;
  }
  return v;
}

int compare_ids(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Digits are compared by length first and as text only at equal length, so long numbers need
    // no conversion and cannot overflow: "9" ranks below "10" because it is shorter.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// ---- minisign

struct PublicKey {
  unsigned char id[8];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

// The key is base64 around a whole text file: a comment line, then a second base64 line. That line
// decodes to 42 bytes: the mark "Ed", 8 bytes of key id and 32 bytes of key.
Result<PublicKey> parse_public_key(const std::string& base64) {
  if (trim(base64).empty()) return err("ключ проверки обновлений не задан в этой сборке");
  const std::string broken = "ключ проверки обновлений в этой сборке повреждён";
  auto text = vantorel::base64_decode(trim(base64));
  if (!text) return err(broken);
  auto lines = split_lines(*text);
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) return err(broken);
  auto raw = vantorel::base64_decode(trim(lines[1]));
  // The exact length is checked here because the copies below read at fixed offsets.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) return err(broken);
  PublicKey pk;
  std::memcpy(pk.id, raw->data() + 2, 8);
  std::memcpy(pk.key, raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
  return pk;
}

std::string key_id_text(const unsigned char* id) {
  // minisign shows the id as a little-endian 64-bit number in hex.
  char buf[17];
  // Each call writes two digits and a terminator, which the next call overwrites; the last
  // terminator lands in buf[16]. Starting from id[7] reverses the byte order.
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[7 - i]);
  return buf;
}

}  // namespace

// Gives -1, 0 or 1, or nullopt when either text does not parse, so a caller must tell "equal" from
// "cannot compare".
std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  auto cmp = [](std::uint64_t p, std::uint64_t q) { return p < q ? -1 : p > q ? 1 : 0; };
  if (int c = cmp(x->major, y->major)) return c;
  if (int c = cmp(x->minor, y->minor)) return c;
  if (int c = cmp(x->patch, y->patch)) return c;
  // With equal numbers a release ranks above its pre-releases: for 1.0.0 against 1.0.0-rc only the
  // first list is empty, which gives 1. Two releases give 0.
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i)
    if (int c = compare_ids(x->pre[i], y->pre[i])) return c;
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-rc ranks below
  // 1.0.0-rc.1.
  return cmp(x->pre.size(), y->pre.size());
}

// Two signatures by the same key must hold: the one on the second line covers the package, and the
// one on the fourth covers the first signature plus the comment on the third line. Success is
// returned only after both.
VoidResult verify_minisign(const std::string& pubkey, const std::string& signature, const unsigned char* data,
                           std::size_t size) {
  if (sodium_init() < 0) return err("не удалось запустить проверку подписи (libsodium)");
  auto pk = parse_public_key(pubkey);
  if (!pk) return err(pk.error());
  const std::string broken = "подпись обновления повреждена";
  auto text = vantorel::base64_decode(trim(signature));
  if (!text) return err(broken);
  auto lines = split_lines(*text);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) return err(broken);
  auto sig = vantorel::base64_decode(trim(lines[1]));
  // Makes the fixed offsets below valid: 2 bytes of algorithm mark, 8 of key id, then the 64
  // signature bytes from offset 10.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return err(broken);
  const std::string prefix = "trusted comment: ";
  if (lines[2].rfind(prefix, 0) != 0) return err(broken);
  const std::string trusted = lines[2].substr(prefix.size());
  auto global = vantorel::base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return err(broken);

  const auto* s = reinterpret_cast<const unsigned char*>(sig->data());
  // The id only says which key was meant, which allows a clearer message than a failed signature
  // would. It proves nothing by itself; the checks below decide.
  if (std::memcmp(s + 2, pk->id, 8) != 0)
    return err("обновление подписано другим ключом (" + key_id_text(s + 2) + "), а не ключом этой сборки (" +
               key_id_text(pk->id) + ")");
  const unsigned char* signature_bytes = s + 10;
  const std::string refused = "подпись обновления не совпадает с пакетом: пакет повреждён или подменён";
  if (sig->compare(0, 2, "ED") == 0) {
    // The signed message is the BLAKE2b-512 hash of the file.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof hash);
    crypto_generichash_update(&st, data, size);
    crypto_generichash_final(&st, hash, sizeof hash);
    if (crypto_sign_verify_detached(signature_bytes, hash, sizeof hash, pk->key) != 0) return err(refused);
  } else if (sig->compare(0, 2, "Ed") == 0) {
    // This mark signs the package bytes directly, without hashing them into a separate message
    // first.
    if (crypto_sign_verify_detached(signature_bytes, data, size, pk->key) != 0) return err(refused);
  } else {
    return err(broken);
  }
  // The trusted comment is signed together with the signature.
  std::string message(reinterpret_cast<const char*>(signature_bytes), crypto_sign_BYTES);
  message += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  pk->key) != 0)
    return err("доверенный комментарий подписи обновления изменён");
  return {};
}

fs::path installed_program() {
  // The variable takes precedence over the running executable. It is made absolute because the
  // install folder is derived from its parent, which a bare file name lacks.
  if (const char* named = std::getenv("VANTOREL_PROGRAM"); named && *named) return fs::absolute(named);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty path means the location is unknown; updater_settings then leaves the folder and
  // program name unset.
  return ec ? fs::path() : exe;
}

UpdaterSettings updater_settings(const AppContext& context) {
  UpdaterSettings s;
  s.endpoints = context.updater.endpoints;
  s.pubkey = context.updater.pubkey;
  s.current_version = context.version;
  if (fs::path exe = installed_program(); !exe.empty()) {
    s.install_dir = exe.parent_path();
    s.executable = exe.filename();
  }
  return s;
}

// ---------------------------------------------------------------- check

Result<std::optional<UpdateInfo>> check_for_update(const UpdaterSettings& settings, const CheckOptions& options) {
  // A target given by the caller replaces the configured one, both in the address and in the
  // lookup of the platform entry.
  const std::string target = options.target.value_or(settings.target);
  if (settings.endpoints.empty()) return err("адрес обновлений не задан в этой сборке");
  std::string last = "";
  // A failing endpoint only records its reason and the loop goes on to the next. The first one
  // that gives a usable answer ends the search, and if none does, the caller gets the reason of
  // the last.
  for (const auto& endpoint : settings.endpoints) {
    vantorel::http::Request req;
    req.url = replace_all(endpoint, "{{target}}", target);
    for (const auto& [k, v] : options.headers) req.headers.push_back({k, v});
    req.connect_timeout = settings.connect_timeout;
    req.idle_timeout = settings.idle_timeout;
    req.timeout = settings.feed_timeout;
    req.max_redirects = settings.max_redirects;
    auto fetched = vantorel::http::fetch_capped(req, settings.feed_cap);
    if (fetched.failure) {
      last = fetched.failure->timed_out
                 ? "сервер обновлений не ответил вовремя (" + fetched.failure->message + ")"
                 : "не удалось связаться с сервером обновлений: " + fetched.failure->message;
      continue;
    }
    if (fetched.too_large) {
      last = "описание обновления больше допустимого";
      continue;
    }
    const auto& resp = *fetched.response;
    // Status 204 is a full answer, "no update", so the remaining endpoints are not asked.
    if (resp.head.status == 204) return std::optional<UpdateInfo>();
    if (resp.head.status < 200 || resp.head.status >= 300) {
      last = "сервер обновлений ответил " + vantorel::http::status_text(resp.head.status);
      continue;
    }
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line tests.
    Json feed = Json::parse(resp.body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) {
      last = "сервер обновлений прислал не JSON";
      continue;
    }
    if (!feed.contains("version") || !feed["version"].is_string()) {
      last = "в описании обновления нет номера версии";
      continue;
    }
    UpdateInfo info;
    info.current_version = settings.current_version;
    info.version = feed["version"].get<std::string>();
    if (!info.version.empty() && (info.version[0] == 'v' || info.version[0] == 'V')) info.version.erase(0, 1);
    if (feed.contains("notes") && feed["notes"].is_string()) info.body = feed["notes"].get<std::string>();
    if (feed.contains("pub_date") && feed["pub_date"].is_string()) info.date = feed["pub_date"].get<std::string>();
    // The address and signature sit either at the top level of the feed or under platforms, by
    // target. Once platforms is present the top-level pair is not used, even if the target is
    // missing there.
    const Json* entry = &feed;
    if (feed.contains("platforms")) {
      const Json& platforms = feed["platforms"];
      if (!platforms.is_object() || !platforms.contains(target) || !platforms[target].is_object()) {
        last = "в описании обновления нет сборки для платформы " + target;
        continue;
      }
      entry = &platforms[target];
    }
    if (!entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
        !(*entry)["signature"].is_string()) {
      last = "в описании обновления для платформы " + target + " нет адреса пакета или подписи";
      continue;
    }
    info.url = (*entry)["url"].get<std::string>();
    info.signature = (*entry)["signature"].get<std::string>();
    auto order = compare_versions(info.version, settings.current_version);
    if (!order) {
      last = "неверный номер версии в описании обновления: " + info.version;
      continue;
    }
    // Only now may the feed be moved: entry points into it, and the address and signature have
    // been copied out above.
    info.raw_json = std::move(feed);
    // An equal or lower version counts as no update: 1.2.0 offered to 1.2.0 compares as 0 and
    // yields nothing.
    if (*order <= 0) return std::optional<UpdateInfo>();
    return std::optional<UpdateInfo>(std::move(info));
  }
  return err(last);
}

// ---------------------------------------------------------------- download

Package::~Package() {
  // The file has no name left, so closing its last descriptor also frees its disk space.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// An unnamed file in `dir`: nothing else can open it or swap it.
int unnamed_file(const fs::path& dir) {
  // O_TMPFILE creates the file without a name. Where that fails, a named file is created and
  // unlinked at once; its data then lives as long as the descriptor.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string tmpl = (dir / "vantorel-update-XXXXXX").string();
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

// Unmaps on each way out of the function; MAP_FAILED marks that nothing was mapped.
struct Mapping {
  void* addr = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (addr != MAP_FAILED) ::munmap(addr, size);
  }
};

}  // namespace

Result<std::shared_ptr<Package>> download_update(const UpdaterSettings& settings, const UpdateInfo& update,
                                                 const DownloadEvents& events, const fs::path& temp_dir) {
  if (update.url.rfind("https://", 0) != 0 && update.url.rfind("http://", 0) != 0)
    return err("адрес пакета обновления должен быть HTTP(S): " + update.url);
  int fd = unnamed_file(temp_dir);
  if (fd < 0) return err("не удалось создать файл для обновления: " + os_error_text(errno));
  // Closes the descriptor on each early return, until ownership passes to the Package at the end.
  struct Owned {
    int fd;
    ~Owned() {
      if (fd >= 0) ::close(fd);
    }
  } owned{fd};

  std::uint64_t written = 0;
  // The handlers put their own reason here and return false. It is looked at before the transfer's
  // outcome, so the caller hears this reason first.
  std::optional<std::string> failure;
  vantorel::http::Request req;
  req.url = update.url;
  // The overall feed_timeout of the check is not applied to the package; connect and idle limits
  // are set.
  req.connect_timeout = settings.connect_timeout;
  req.idle_timeout = settings.idle_timeout;
  req.max_redirects = settings.max_redirects;
  vantorel::http::Handlers h;
  h.on_head = [&](const vantorel::http::ResponseHead& head) {
    if (head.status < 200 || head.status >= 300) {
      failure = "сервер обновлений ответил " + vantorel::http::status_text(head.status);
      return false;
    }
    auto length = head.content_length();
    // A declared length over the cap is refused before any data is written. The count in on_data
    // covers a length that is missing or wrong.
    if (length && *length > settings.package_cap) {
      failure = "пакет обновления больше допустимого";
      return false;
    }
    if (events.started) events.started(length);
    return true;
  };
  h.on_data = [&](std::string_view chunk) {
    // Tested before writing, so the file does not grow past the cap: with a cap of 100 and 90
    // written, a chunk of 20 is refused whole.
    if (written + chunk.size() > settings.package_cap) {
      failure = "пакет обновления больше допустимого";
      return false;
    }
    const char* p = chunk.data();
    std::size_t n = chunk.size();
    while (n > 0) {
      // One call may take only part of the chunk: if 6 of 10 bytes are written, the pointer moves
      // by 6 and the loop writes the other 4. An interrupted call is simply repeated.
      ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = "не удалось записать обновление: " + os_error_text(errno);
        return false;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    written += chunk.size();
    if (events.progress) events.progress(chunk.size());
    return true;
  };
  auto outcome = vantorel::http::perform(req, h);
  if (failure) return err(*failure);
  if (outcome.failure)
    return err(outcome.failure->timed_out ? "сервер обновлений не ответил вовремя (" + outcome.failure->message + ")"
                                          : "не удалось скачать обновление: " + outcome.failure->message);
  if (!outcome.head) return err("не удалось скачать обновление: нет ответа");
  // Catches a body that ended early, for example 900 bytes of a declared 1000, with a clearer
  // message than a signature mismatch.
  if (auto length = outcome.head->content_length(); length && *length != written)
    return err("обновление скачано не полностью: получено " + std::to_string(written) + " из " +
               std::to_string(*length) + " байт");
  // Marks the end of the transfer, not acceptance: the signature is checked after this, so a
  // rejection can still follow.
  if (events.finished) events.finished();

  Mapping map;
  static const unsigned char empty = 0;
  // A mapping of length zero is an error, so an empty download is verified through this one-byte
  // stand-by pointer with size 0.
  const unsigned char* bytes = &empty;
  if (written > 0) {
    map.size = static_cast<std::size_t>(written);
    map.addr = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map.addr == MAP_FAILED) return err("не удалось прочитать скачанное обновление: " + os_error_text(errno));
    bytes = static_cast<const unsigned char*>(map.addr);
  }
  // The bytes are read through a mapping of the same open file that the Package will carry, so
  // what was verified is what gets unpacked.
  if (auto ok = verify_minisign(settings.pubkey, update.signature, bytes, map.size); !ok)
    return err("обновление отклонено: " + ok.error());
  // Disarms the guard, since from here the Package closes the descriptor.
  owned.fd = -1;
  return std::make_shared<Package>(fd, written);
}

// ---------------------------------------------------------------- install

namespace {

// Errors are dropped on purpose of cleanup: a folder left behind does not change the result of the
// install.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Error codes that lead to the message about missing write rights; a read-only file system counts
// among them.
bool denied(int code) { return code == EACCES || code == EPERM || code == EROFS; }

}  // namespace

// Nothing under the installed folder's name changes until the new version has been unpacked and
// checked. The failure paths after the staging folder is created remove it again.
VoidResult install_update(const UpdaterSettings& settings, const Package& package) {
  if (settings.install_dir.empty()) return err("не удалось определить папку, где установлена программа");
  const fs::path dir = settings.install_dir;
  const fs::path parent = dir.parent_path();
  const std::string name = dir.filename().string();
  const std::string no_rights = "нет прав на запись в папку «" + parent.string() +
                                "», где установлена программа: обновление не установлено. Установите новую "
                                "версию вручную или дайте права на эту папку.";
  // Other failures of this probe are let through, because mkdtemp below meets them too and reports
  // its own error.
  if (::access(parent.c_str(), W_OK) != 0 && denied(errno)) return err(no_rights);

  // Staging sits beside the installed folder because a rename cannot cross file systems. mkdtemp
  // fills in the XXXXXX in place and gives the folder mode 0700, which is why the mode is widened
  // after unpacking.
  std::string tmpl = (parent / ("." + name + ".update-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    if (denied(errno)) return err(no_rights);
    return err("не удалось подготовить папку для обновления: " + os_error_text(errno));
  }
  const fs::path staging = tmpl;

  // Writing left the file offset at the end, and an earlier install of the same package may have
  // moved it, so reading has to start from 0 explicitly.
  if (::lseek(package.fd(), 0, SEEK_SET) != 0) {
    remove_tree(staging);
    return err("не удалось прочитать скачанное обновление: " + os_error_text(errno));
  }
  vantorel::TarUnpackOptions opts;
  opts.compression = vantorel::TarCompression::gzip;
  opts.cap = settings.unpacked_cap;
  opts.max_entries = settings.max_entries;
  opts.keep_exec = true;
  // The running version's folder is not touched until the new one is complete.
  if (auto unpacked = vantorel::unpack_tar_fd(package.fd(), staging, opts); !unpacked) {
    remove_tree(staging);
    return err("не удалось распаковать обновление: " + unpacked.error());
  }
  std::error_code ec;
  // The package must hold the program at its top level under the current file name. The status
  // does not follow links, so a symbolic link of that name is refused too.
  if (!settings.executable.empty() && !fs::is_regular_file(fs::symlink_status(staging / settings.executable, ec))) {
    remove_tree(staging);
    return err("в пакете обновления нет программы «" + settings.executable.string() + "»");
  }
  ::chmod(staging.c_str(), 0755);

  // With nothing under the install name there is nothing to exchange, and a plain rename is
  // enough.
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    if (::rename(staging.c_str(), dir.c_str()) != 0) {
      // Saved first, because the removal below makes system calls that can change errno.
      int e = errno;
      remove_tree(staging);
      return denied(e) ? err(no_rights) : err("не удалось установить обновление: " + os_error_text(e));
    }
    return {};
  }
  // One step: the new folder takes the old one's name and the old one the staging name.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange this path names the old version, so that is what gets deleted.
    remove_tree(staging);
    return {};
  }
  int e = errno;
  // These three codes are taken to mean that the exchange is not supported here and lead to the
  // two-step way below; any other error is final.
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) {
    remove_tree(staging);
    return denied(e) ? err(no_rights) : err("не удалось установить обновление: " + os_error_text(e));
  }
  // A file system without the exchange: move the old folder aside, then the new one in.
  std::string old_tmpl = (parent / ("." + name + ".old-XXXXXX")).string();
  // mkdtemp serves to pick an unused name; the empty folder is removed again before the old
  // version is renamed to it.
  if (!::mkdtemp(old_tmpl.data())) {
    e = errno;
    remove_tree(staging);
    return err("не удалось установить обновление: " + os_error_text(e));
  }
  const fs::path old = old_tmpl;
  ::rmdir(old.c_str());
  if (::rename(dir.c_str(), old.c_str()) != 0) {
    e = errno;
    remove_tree(staging);
    return denied(e) ? err(no_rights) : err("не удалось установить обновление: " + os_error_text(e));
  }
  // Between the two renames nothing exists under the install name, so if this one fails the old
  // folder is moved back.
  if (::rename(staging.c_str(), dir.c_str()) != 0) {
    e = errno;
    ::rename(old.c_str(), dir.c_str());
    remove_tree(staging);
    return err("не удалось установить обновление: " + os_error_text(e));
  }
  remove_tree(old);
  return {};
}

// ---------------------------------------------------------------- plugin

namespace {

// Shared by the plugin's commands and their background tasks; mu guards the counter and both maps.
// One counter numbers updates and packages alike, so an id of one kind does not match an entry of
// the other.
struct Resources {
  std::mutex mu;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::shared_ptr<UpdateInfo>> updates;
  std::map<std::uint64_t, std::shared_ptr<Package>> packages;
  std::mutex install_mu;  // one install at a time
};

// A missing date or text is sent as null, so the fields are present in each answer.
Json describe(std::uint64_t rid, const UpdateInfo& u) {
  return Json{{"rid", rid},
              {"currentVersion", u.current_version},
              {"version", u.version},
              {"date", u.date ? Json(*u.date) : Json(nullptr)},
              {"body", u.body ? Json(*u.body) : Json(nullptr)},
              {"rawJson", u.raw_json}};
}

std::optional<std::uint64_t> rid_arg(const Json& args, const char* key) {
  // A negative number, a fraction or a number in quotes, such as -1, 1.5 or "1", is treated like a
  // missing id.
  if (!args.is_object() || !args.contains(key) || !args[key].is_number_unsigned()) return std::nullopt;
  return args[key].get<std::uint64_t>();
}

}  // namespace

Plugin updater_plugin(UpdaterSettings settings) {
  // The handlers and tasks hold these through shared pointers, so a task still running keeps its
  // tables and settings alive.
  auto res = std::make_shared<Resources>();
  auto shared = std::make_shared<const UpdaterSettings>(std::move(settings));
  Plugin p{"updater", {}, {}};

  p.commands["plugin:updater|check"] = [res, shared](App& app, const InvokeRequest& r, Responder resp) {
    CheckOptions opts;
    // Arguments of the wrong type are skipped as if they had not been given, and so are malformed
    // header pairs.
    if (r.args.is_object() && r.args.contains("target") && r.args["target"].is_string())
      opts.target = r.args["target"].get<std::string>();
    if (r.args.is_object() && r.args.contains("headers") && r.args["headers"].is_array())
      for (const auto& pair : r.args["headers"])
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          opts.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    app.spawn_blocking([res, shared, opts, resp] {
      auto found = check_for_update(*shared, opts);
      if (!found) return resp.reject(found.error());
      // No update is a success with null; only a failed check rejects.
      if (!*found) return resp.resolve(nullptr);
      auto info = std::make_shared<UpdateInfo>(std::move(**found));
      std::uint64_t rid;
      {
        std::lock_guard lk(res->mu);
        rid = res->next++;
        res->updates[rid] = info;
      }
      resp.resolve(describe(rid, *info));
    });
  };

  // Builds the handler for two commands; the flag decides whether the verified package is
  // installed at once or kept under an id.
  auto download = [res, shared](bool install) {
    return [res, shared, install](App& app, const InvokeRequest& r, Responder resp) {
      auto rid = rid_arg(r.args, "rid");
      std::shared_ptr<UpdateInfo> info;
      if (rid) {
        std::lock_guard lk(res->mu);
        if (auto it = res->updates.find(*rid); it != res->updates.end()) info = it->second;
      }
      // Past this point the arguments are known to be an object, since rid_arg found an id in
      // them; the lookup of onEvent relies on that.
      if (!info) return resp.reject("The resource id " + (rid ? std::to_string(*rid) : "null") + " is invalid.");
      Channel channel;
      if (r.args.contains("onEvent") && is_channel_ref(r.args["onEvent"]))
        channel = app.make_channel(r.window, r.args["onEvent"]["__channel"].get<std::uint64_t>());
      fs::path temp = fs::temp_directory_path();
      app.spawn_blocking([res, shared, info, channel, resp, install, temp] {
        // The callbacks capture by reference, which holds because download_update calls them only
        // before it returns, within this task.
        DownloadEvents ev;
        ev.started = [&](std::optional<std::uint64_t> length) {
          channel.send(Json{{"event", "Started"},
                            {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        };
        ev.progress = [&](std::uint64_t n) {
          channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
        };
        ev.finished = [&] { channel.send(Json{{"event", "Finished"}}); };
        auto package = download_update(*shared, *info, ev, temp);
        if (!package) return resp.reject(package.error());
        if (install) {
          // Taken after the download, so downloads may overlap while folder swaps go one at a
          // time.
          std::lock_guard lk(res->install_mu);
          auto done = install_update(*shared, **package);
          if (!done) return resp.reject(done.error());
          return resp.resolve(nullptr);
        }
        // The page later hands this id back as bytesRid to install the package.
        std::uint64_t bytes_rid;
        {
          std::lock_guard lk(res->mu);
          bytes_rid = res->next++;
          res->packages[bytes_rid] = *package;
        }
        resp.resolve(bytes_rid);
      });
    };
  };
  p.commands["plugin:updater|download"] = download(false);
  p.commands["plugin:updater|download_and_install"] = download(true);

  p.commands["plugin:updater|install"] = [res, shared](App& app, const InvokeRequest& r, Responder resp) {
    auto bytes = rid_arg(r.args, "bytesRid");
    std::shared_ptr<Package> package;
    if (bytes) {
      std::lock_guard lk(res->mu);
      if (auto it = res->packages.find(*bytes); it != res->packages.end()) package = it->second;
    }
    // An id that is unknown and one that is absent get the same answer.
    if (!package) return resp.reject("Update.install called before Update.download");
    // The captured pointer keeps the package's descriptor open until the install has ended.
    app.spawn_blocking([res, shared, package, resp] {
      std::lock_guard lk(res->install_mu);
      auto done = install_update(*shared, *package);
      if (!done) return resp.reject(done.error());
      resp.resolve(nullptr);
    });
  };
  return p;
}

}  // namespace fw
