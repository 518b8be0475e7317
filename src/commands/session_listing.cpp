#include "commands/session_listing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// Walks a text with the same parser a full parse uses (so the list skips
// exactly the files a parse would refuse) but builds no value: it only notes
// the top-level `startedAtMs`. A repeated key counts with its last value, as
// both a full parse and the page's JSON.parse take it.
class SortKeyFinder {
 public:
  using Int = Json::number_integer_t;
  using Uint = Json::number_unsigned_t;
  using Float = Json::number_float_t;
  using Str = Json::string_t;

  std::int64_t key() const { return key_; }

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Int v) {
    if (at_key()) key_ = v;
    return true;
  }
  bool number_unsigned(Uint v) {
    if (at_key() && v <= static_cast<Uint>(INT64_MAX)) key_ = static_cast<std::int64_t>(v);
    return true;
  }
  bool number_float(Float, const Str&) { return scalar(); }
  bool string(Str&) { return scalar(); }
  bool binary(Json::binary_t&) { return scalar(); }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_object_ = true;
    return container();
  }
  bool key(Str& k) {
    wanted_ = top_object_ && depth_ == 1 && k == "startedAtMs";
    return true;
  }
  bool end_object() { return end(); }
  bool start_array(std::size_t) { return container(); }
  bool end_array() { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // True when the value starting now is the member being looked for; any
  // other kind of value there resets the key.
  bool at_key() {
    if (!wanted_ || depth_ != 1) return false;
    wanted_ = false;
    key_ = 0;
    return true;
  }
  bool scalar() {
    at_key();
    return true;
  }
  bool container() {
    at_key();
    ++depth_;
    return true;
  }
  bool end() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool top_object_ = false;
  bool wanted_ = false;
  std::int64_t key_ = 0;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The same value without the white space between tokens: the stored files
// are pretty-printed, and every byte saved here is one less to convert, send
// to the page and parse there. `json` must be valid JSON.
std::string compact(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += json[++i];
      else if (c == '"') in_string = false;
    } else if (!json_space(c)) {
      out += c;
      in_string = c == '"';
    }
  }
  return out;
}

struct StoredFile {
  fs::path path;
  std::string json;  // compact
  std::int64_t key = 0;
  bool listed = false;
};

void read_and_check(StoredFile& f) {
  auto text = read_file(f.path);
  if (!text) return;
  auto checked = check_listed_text(*text);
  if (!checked) return;
  f.json = compact(checked->json);
  f.key = checked->key;
  f.listed = true;
}

}  // namespace

std::optional<ListedText> check_listed_text(std::string_view text) {
  SortKeyFinder finder;
  if (!Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true, false))
    return std::nullopt;
  // The parser passes over a byte-order mark that JSON.parse would refuse.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && json_space(text.back())) text.remove_suffix(1);
  return ListedText{text, finder.key()};
}

Result<std::string> session_list_text(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return err(ec.message());
  std::vector<StoredFile> files;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") files.push_back({it->path()});
  }

  // Reading and checking hundreds of megabytes is the whole cost of the
  // list; the files are independent, so they are shared among threads.
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), files.size() / 16 + 1));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) read_and_check(files[i]);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  std::erase_if(order, [&](std::size_t i) { return !files[i].listed; });
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].key > files[b].key; });

  std::size_t size = 2;
  for (auto i : order) size += files[i].json.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (auto i : order) {
    if (out.size() > 1) out += ',';
    out += files[i].json;
    std::string().swap(files[i].json);
  }
  out += ']';
  return out;
}

}  // namespace vantorel
