// The current user's registry on Linux: one SQLite database per user, shared
// by every agent process of that user. WAL lets one process read while
// another writes, and the busy timeout makes concurrent writers queue up
// instead of failing. A damaged database (found by a quick integrity check
// at open, or by SQLite's corruption codes on any later operation) is moved
// aside and a fresh one started, so a broken file costs the settings, never
// the agent.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <locale.h>
#include <pwd.h>
#include <wctype.h>

#include "log/log.h"
#include "platform/registry/registry.h"
#include "base/gofmt.h"

namespace nubrix::platform {
namespace {

constexpr int kBusyTimeoutMs = 15000;
constexpr int kSchemaVersion = 1;
constexpr int64_t kRootId = 0;  // the hive itself; never stored as a row

// ---------------------------------------------------------------- names

// Windows compares key and value names by their upper-case forms. Names are
// folded the same way before they are stored in the lookup column, using the
// C.UTF-8 locale so the result does not depend on the user's locale.
locale_t FoldLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  locale_t loc = FoldLocale();
  size_t i = 0;
  while (i < name.size()) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      out += (b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : static_cast<char>(b);
      ++i;
      continue;
    }
    int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len != 0 && i + len <= name.size();
    char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; valid && k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(name[i + k]);
      if ((cb & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!valid) {  // not UTF-8: keep the byte as it is
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t up = c;
    if (loc != static_cast<locale_t>(0)) up = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
    AppendUtf8(out, up);
    i += len;
  }
  return out;
}

// Splits "Software\Nubrix\Access point" into its components; empty
// components (doubled or outer backslashes) are ignored.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// ---------------------------------------------------------------- sqlite

// One connection per database file and process, kept open: closing the
// last connection checkpoints and removes the WAL, which would make every
// single registry operation pay for a checkpoint and its fsyncs. The
// connection's own lock serialises the operations of this process.
struct Database {
  sqlite3* raw = nullptr;
  std::recursive_mutex mu;
  pid_t pid = 0;  // a forked child must not touch its parent's connection
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;

  ~Database() {
    if (raw && pid == getpid()) sqlite3_close_v2(raw);
  }
  sqlite3* get() const { return raw; }
};
using DbPtr = std::shared_ptr<Database>;

// Payload of the errors SQLite gives, so damage can be told apart.
struct SqliteCode {
  int rc;
};

bool IsDamage(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool IsDamage(const Error& err) {
  const SqliteCode* code = err.As<SqliteCode>();
  return code && IsDamage(code->rc);
}

Error SqliteError(sqlite3* db, int rc, std::string_view what) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(Sprintf("registry %s: %s", what, msg ? msg : sqlite3_errstr(rc)), SqliteCode{rc});
}

// A prepared statement with bound parameters; every value that comes from a
// caller goes through Bind, never into the SQL text.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  Stmt& Bind(int i, int64_t v) {
    if (ok()) rc_ = sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Stmt& Bind(int i, std::string_view v) {
    if (ok()) rc_ = sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(int i, std::span<const uint8_t> v) {
    // A zero-length blob still has to be a blob, not NULL.
    static const uint8_t kEmpty = 0;
    if (ok()) {
      rc_ = sqlite3_bind_blob(stmt_, i, v.empty() ? &kEmpty : v.data(), static_cast<int>(v.size()),
                              SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (!ok()) return rc_;
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) rc_ = rc;
    return rc;
  }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
  }
  std::vector<uint8_t> Blob(int col) const {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }
  Error Err(std::string_view what) const { return SqliteError(db_, rc_, what); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

Error Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string text = Sprintf("registry: %s", msg ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return Error(text, SqliteCode{rc});
}

// Runs `body` inside an immediate transaction (the write lock is taken up
// front, so two writers wait on the busy timeout instead of deadlocking).
template <class F>
Error InTransaction(sqlite3* db, F&& body) {
  if (Error err = Exec(db, "BEGIN IMMEDIATE")) return err;
  Error err = body();
  // A rollback that fails finds the transaction already ended by SQLite;
  // the error that led here is the one to report.
  constexpr std::string_view kWhy = "the error that led here is the one to report";
  if (err) {
    IgnoreError(Exec(db, "ROLLBACK"), kWhy);
    return err;
  }
  if (Error cerr = Exec(db, "COMMIT")) {
    IgnoreError(Exec(db, "ROLLBACK"), kWhy);
    return cerr;
  }
  return {};
}

// ---------------------------------------------------------------- file

std::string DatabaseDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') {
      base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      base = pw->pw_dir;
    } else {
      base = "/tmp";
    }
    base += "/.config";
  }
  return base + "/nubrix";
}

// Makes the folder (owner-only at the last level, which holds tokens).
Error MakeDatabaseDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p(dir);
  if (p.has_parent_path()) {
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return Errorf("registry: create %s: %s", p.parent_path().string(), ec.message());
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Errorf("registry: create %s: %s", dir, std::strerror(errno));
  }
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) return Errorf("registry: stat %s: %s", dir, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Errorf("registry: %s is not a directory", dir);
  if ((st.st_mode & 0777) != 0700 && st.st_uid == getuid()) chmod(dir.c_str(), 0700);
  return {};
}

// Creates the file owner-only before SQLite sees it: SQLite gives its -wal
// and -shm files the mode of the main file.
Error PrepareDatabaseFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("registry: open %s: %s", path, std::strerror(errno));
  struct stat st{};
  if (fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600) fchmod(fd, 0600);
  close(fd);
  return {};
}

std::string TimestampNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Keeps the damaged file (and its journal files) under a timestamped name
// for later inspection, out of the way of a fresh database.
std::string MoveAside(const std::string& path) {
  std::string aside = path + ".damaged-" + TimestampNow();
  for (int n = 1; access(aside.c_str(), F_OK) == 0; ++n) {
    aside = path + ".damaged-" + TimestampNow() + "-" + std::to_string(n);
  }
  std::rename(path.c_str(), aside.c_str());
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string from = path + suffix;
    if (access(from.c_str(), F_OK) == 0) std::rename(from.c_str(), (aside + suffix).c_str());
  }
  return aside;
}

// Sets the connection up and makes sure the schema exists. Returns the
// SQLite result code beside the error so damage can be told apart.
Error InitConnection(sqlite3* db, int* rc_out) {
  *rc_out = SQLITE_OK;
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 0);
  // In WAL mode NORMAL keeps the file consistent through crashes; only the
  // last writes before a power cut may be lost, which settings can afford.
  IgnoreError(Exec(db, "PRAGMA synchronous=NORMAL"), "the default FULL is only slower");
  auto fail = [&](int rc, std::string_view what) {
    *rc_out = rc;
    return SqliteError(db, rc, what);
  };
  {
    Stmt s(db, "PRAGMA user_version");
    int rc = s.Step();
    if (rc != SQLITE_ROW) return fail(s.rc(), "open");
    if (s.Int(0) == kSchemaVersion) {
      // Reading the schema and a table page finds most damage up front.
      Stmt touch(db, "SELECT count(*) FROM reg_keys");
      if (touch.Step() != SQLITE_ROW) return fail(touch.rc(), "open");
      // Damage that the first pages do not show would otherwise surface
      // later, in the middle of some operation. The store is small, so the
      // check is quick.
      Stmt quick(db, "PRAGMA quick_check(1)");
      if (quick.Step() != SQLITE_ROW) return fail(quick.rc(), "open");
      if (quick.Text(0) != "ok") {
        *rc_out = SQLITE_CORRUPT;
        return Errorf("registry open: %s", quick.Text(0));
      }
      Stmt check(db, "PRAGMA journal_mode");
      if (check.Step() != SQLITE_ROW) return fail(check.rc(), "open");
      if (check.Text(0) == "wal") return {};
    }
  }
  {
    Stmt wal(db, "PRAGMA journal_mode=WAL");
    if (wal.Step() != SQLITE_ROW) return fail(wal.rc(), "open");
  }
  Error err = InTransaction(db, [&]() -> Error {
    static const char* kSchema[] = {
        "CREATE TABLE IF NOT EXISTS reg_keys ("
        " id INTEGER PRIMARY KEY,"
        " parent INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " folded TEXT NOT NULL,"
        " UNIQUE (parent, folded))",
        "CREATE TABLE IF NOT EXISTS reg_values ("
        " key_id INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " folded TEXT NOT NULL,"
        " type INTEGER NOT NULL,"
        " data BLOB NOT NULL,"
        " PRIMARY KEY (key_id, folded)) WITHOUT ROWID",
        "PRAGMA user_version = 1",
    };
    for (const char* sql : kSchema) {
      if (Error e = Exec(db, sql)) return e;
    }
    return {};
  });
  if (err) {
    const SqliteCode* code = err.As<SqliteCode>();
    *rc_out = code ? code->rc : SQLITE_ERROR;
  }
  return err;
}

Result<DbPtr> OpenOnce(const std::string& path, int* rc_out) {
  *rc_out = SQLITE_OK;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  auto db = std::make_shared<Database>();
  db->raw = raw;
  db->pid = getpid();
  db->path = path;
  if (rc != SQLITE_OK) {
    *rc_out = rc;
    return SqliteError(raw, rc, "open");
  }
  if (Error err = InitConnection(raw, rc_out)) return err;
  return db;
}

std::pair<dev_t, ino_t> FileId(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

Result<DbPtr> OpenFresh(const std::string& path) {
  if (Error err = PrepareDatabaseFile(path)) return err;
  int rc = SQLITE_OK;
  const auto opened = FileId(path);
  auto res = OpenOnce(path, &rc);
  if (!res.err || !IsDamage(rc)) return res;
  res.value.reset();
  if (FileId(path) != opened) {
    // Another process has already put a fresh file in its place.
    return OpenOnce(path, &rc);
  }
  std::string aside = MoveAside(path);
  log::Error("Registry database %s is damaged (%v), moved to %s; starting a new one", path, res.err, aside);
  if (Error err = PrepareDatabaseFile(path)) return err;
  return OpenOnce(path, &rc);
}

std::mutex& CacheMu() {
  static auto* mu = new std::mutex();  // lives until exit
  return *mu;
}
std::map<std::string, DbPtr>& Cache() {
  static auto* cache = new std::map<std::string, DbPtr>();  // lives until exit
  return *cache;
}

Result<DbPtr> OpenDatabase() {
  std::string dir = DatabaseDir();
  std::string path = dir + "/registry.db";
  std::lock_guard lk(CacheMu());
  auto& cache = Cache();
  struct stat st{};
  if (auto it = cache.find(path); it != cache.end()) {
    const DbPtr& db = it->second;
    // Reuse it unless this is a forked child or the file was replaced
    // (moved aside by another process, say).
    if (db->pid == getpid() && stat(path.c_str(), &st) == 0 && st.st_dev == db->dev && st.st_ino == db->ino) {
      return db;
    }
    cache.erase(it);
  }
  if (Error err = MakeDatabaseDir(dir)) return err;
  auto [db, err] = OpenFresh(path);
  if (err) return err;
  if (stat(path.c_str(), &st) == 0) {
    db->dev = st.st_dev;
    db->ino = st.st_ino;
    cache[path] = db;
  }
  return db;
}

// Damage found by an operation: the file is moved aside (unless another
// process has done so already) and forgotten, so the next operation starts
// a fresh store. Returns `err` unchanged for the caller to report.
Error NoteDamage(const DbPtr& db, Error err) {
  if (!err || !IsDamage(err)) return err;
  std::lock_guard lk(CacheMu());
  auto& cache = Cache();
  if (auto it = cache.find(db->path); it != cache.end() && it->second == db) cache.erase(it);
  if (FileId(db->path) == std::pair(db->dev, db->ino)) {
    std::string aside = MoveAside(db->path);
    log::Error("Registry database %s is damaged (%v), moved to %s; starting a new one", db->path, err, aside);
  }
  return err;
}

template <class T>
Result<T> NoteDamage(const DbPtr& db, Result<T> result) {
  if (result.err) result.err = NoteDamage(db, std::move(result.err));
  return result;
}

// ---------------------------------------------------------------- keys

Result<int64_t> FindChild(sqlite3* db, int64_t parent, std::string_view name) {
  Stmt s(db, "SELECT id FROM reg_keys WHERE parent = ?1 AND folded = ?2");
  s.Bind(1, parent).Bind(2, FoldName(name));
  int rc = s.Step();
  if (rc == SQLITE_ROW) return s.Int(0);
  if (rc == SQLITE_DONE) return MakeRegistryNotFoundError();
  return s.Err("lookup");
}

Result<int64_t> ResolvePath(sqlite3* db, std::string_view path, bool create) {
  int64_t id = kRootId;
  for (std::string_view part : SplitPath(path)) {
    auto [child, err] = FindChild(db, id, part);
    if (err && create && err.Is<RegistryNotFound>()) {
      Stmt ins(db, "INSERT OR IGNORE INTO reg_keys (parent, name, folded) VALUES (?1, ?2, ?3)");
      ins.Bind(1, id).Bind(2, part).Bind(3, FoldName(part));
      if (ins.Step() != SQLITE_DONE) return ins.Err("create key");
      auto again = FindChild(db, id, part);
      child = again.value;
      err = again.err;
    }
    if (err) return err;
    id = child;
  }
  return id;
}

bool KeyExists(sqlite3* db, int64_t id) {
  if (id == kRootId) return true;
  Stmt s(db, "SELECT 1 FROM reg_keys WHERE id = ?1");
  s.Bind(1, id);
  return s.Step() == SQLITE_ROW;
}

Error AccessDenied() { return Error("access denied"); }
Error KeyDeleted() { return Error("illegal operation attempted on a registry key that has been marked for deletion"); }

std::vector<uint8_t> LittleEndian(uint64_t v, int bytes) {
  std::vector<uint8_t> out(bytes);
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace

struct RegistryKey::Impl {
  DbPtr db;
  int64_t id = kRootId;
  RegistryAccess access = RegistryAccess::kAll;

  struct Value {
    RegistryType type = RegistryType::kNone;
    std::vector<uint8_t> data;
  };

  Result<Value> Read(std::string_view name) const { return NoteDamage(db, ReadRaw(name)); }
  Error Write(std::string_view name, RegistryType type, std::span<const uint8_t> data) {
    return NoteDamage(db, WriteRaw(name, type, data));
  }
  Result<std::vector<std::string>> Names(const char* sql, int limit) const {
    return NoteDamage(db, NamesRaw(sql, limit));
  }
  Error Delete(std::string_view name) { return NoteDamage(db, DeleteRaw(name)); }

 private:
  Result<Value> ReadRaw(std::string_view name) const {
    std::lock_guard lk(db->mu);
    Stmt s(db->get(), "SELECT type, data FROM reg_values WHERE key_id = ?1 AND folded = ?2");
    s.Bind(1, id).Bind(2, FoldName(name));
    int rc = s.Step();
    if (rc == SQLITE_DONE) {
      if (!KeyExists(db->get(), id)) return KeyDeleted();
      return MakeRegistryNotFoundError();
    }
    if (rc != SQLITE_ROW) return s.Err("read");
    return Value{static_cast<RegistryType>(s.Int(0)), s.Blob(1)};
  }

  Error WriteRaw(std::string_view name, RegistryType type, std::span<const uint8_t> data) {
    if (access != RegistryAccess::kAll) return AccessDenied();
    std::lock_guard lk(db->mu);
    // The key may have been deleted by another process since it was opened;
    // writing then must fail as it does on Windows, not leave orphan rows.
    Stmt s(db->get(),
           "INSERT INTO reg_values (key_id, name, folded, type, data)"
           " SELECT ?1, ?2, ?3, ?4, ?5 WHERE ?1 = 0 OR EXISTS (SELECT 1 FROM reg_keys WHERE id = ?1)"
           " ON CONFLICT (key_id, folded) DO UPDATE SET name = excluded.name, type = excluded.type,"
           " data = excluded.data");
    s.Bind(1, id).Bind(2, name).Bind(3, FoldName(name)).Bind(4, static_cast<int64_t>(type)).BindBlob(5, data);
    if (s.Step() != SQLITE_DONE) return s.Err("write");
    if (sqlite3_changes(db->get()) == 0) return KeyDeleted();
    return {};
  }

  Result<std::vector<std::string>> NamesRaw(const char* sql, int limit) const {
    std::lock_guard lk(db->mu);
    Stmt s(db->get(), sql);
    s.Bind(1, id).Bind(2, static_cast<int64_t>(limit));
    std::vector<std::string> names;
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) names.push_back(s.Text(0));
    if (rc != SQLITE_DONE) return s.Err("enumerate");
    if (names.empty() && !KeyExists(db->get(), id)) return KeyDeleted();
    return names;
  }

  Error DeleteRaw(std::string_view name) {
    if (access != RegistryAccess::kAll) return AccessDenied();
    std::lock_guard lk(db->mu);
    Stmt s(db->get(), "DELETE FROM reg_values WHERE key_id = ?1 AND folded = ?2");
    s.Bind(1, id).Bind(2, FoldName(name));
    if (s.Step() != SQLITE_DONE) return s.Err("delete");
    if (sqlite3_changes(db->get()) == 0) return MakeRegistryNotFoundError();
    return {};
  }
};

RegistryKey::RegistryKey() = default;
RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

void RegistryKey::Close() { impl_.reset(); }

namespace {
Error Closed() { return Error("registry key is closed"); }
}  // namespace

Result<std::string> RegistryKey::GetString(std::string_view name) const {
  if (!impl_) return Closed();
  auto [v, err] = impl_->Read(name);
  if (err) return err;
  if (v.type != RegistryType::kString && v.type != RegistryType::kExpandString) {
    return MakeRegistryUnexpectedTypeError();
  }
  std::string s(v.data.begin(), v.data.end());
  if (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

Result<uint64_t> RegistryKey::GetInteger(std::string_view name) const {
  if (!impl_) return Closed();
  auto [v, err] = impl_->Read(name);
  if (err) return err;
  size_t want = v.type == RegistryType::kDword ? 4 : v.type == RegistryType::kQword ? 8 : 0;
  if (want == 0) return MakeRegistryUnexpectedTypeError();
  if (v.data.size() != want) return Error("registry value has a wrong size");
  uint64_t out = 0;
  for (size_t i = 0; i < want; ++i) out |= static_cast<uint64_t>(v.data[i]) << (8 * i);
  return out;
}

Result<std::vector<uint8_t>> RegistryKey::GetBinary(std::string_view name) const {
  if (!impl_) return Closed();
  auto [v, err] = impl_->Read(name);
  if (err) return err;
  if (v.type != RegistryType::kBinary) return MakeRegistryUnexpectedTypeError();
  return std::move(v.data);
}

Result<RegistryType> RegistryKey::GetValueType(std::string_view name) const {
  if (!impl_) return Closed();
  auto [v, err] = impl_->Read(name);
  if (err) return err;
  return v.type;
}

Error RegistryKey::SetString(std::string_view name, std::string_view value) {
  if (!impl_) return Closed();
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  return impl_->Write(name, RegistryType::kString, bytes);
}

Error RegistryKey::SetExpandString(std::string_view name, std::string_view value) {
  if (!impl_) return Closed();
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  return impl_->Write(name, RegistryType::kExpandString, bytes);
}

Error RegistryKey::SetDword(std::string_view name, uint32_t value) {
  if (!impl_) return Closed();
  return impl_->Write(name, RegistryType::kDword, LittleEndian(value, 4));
}

Error RegistryKey::SetQword(std::string_view name, uint64_t value) {
  if (!impl_) return Closed();
  return impl_->Write(name, RegistryType::kQword, LittleEndian(value, 8));
}

Error RegistryKey::SetBinary(std::string_view name, std::span<const uint8_t> value) {
  if (!impl_) return Closed();
  return impl_->Write(name, RegistryType::kBinary, value);
}

Error RegistryKey::DeleteValue(std::string_view name) {
  if (!impl_) return Closed();
  return impl_->Delete(name);
}

Result<std::vector<std::string>> RegistryKey::ReadSubKeyNames(int limit) const {
  if (!impl_) return Closed();
  return impl_->Names("SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY folded LIMIT ?2", limit);
}

Result<std::vector<std::string>> RegistryKey::ReadValueNames(int limit) const {
  if (!impl_) return Closed();
  return impl_->Names("SELECT name FROM reg_values WHERE key_id = ?1 ORDER BY folded LIMIT ?2", limit);
}

namespace {

Result<RegistryKey> OpenKeyOnce(std::string_view path, RegistryAccess access, bool create) {
  auto [db, err] = OpenDatabase();
  if (err) return err;
  int64_t id = kRootId;
  std::unique_lock lk(db->mu);
  if (create) {
    Error terr = InTransaction(db->get(), [&]() -> Error {
      auto r = ResolvePath(db->get(), path, true);
      id = r.value;
      return r.err;
    });
    if (terr) return NoteDamage(db, std::move(terr));
  } else {
    auto r = ResolvePath(db->get(), path, false);
    if (r.err) return NoteDamage(db, std::move(r.err));
    id = r.value;
  }
  lk.unlock();
  auto impl = std::make_unique<RegistryKey::Impl>();
  impl->db = std::move(db);
  impl->id = id;
  impl->access = access;
  return RegistryKey(std::move(impl));
}

Result<RegistryKey> OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access, bool create) {
  if (root != RegistryRoot::kCurrentUser) return MakeRegistryNotFoundError();
  auto res = OpenKeyOnce(path, access, create);
  // The damaged store is out of the way now; the fresh one answers.
  if (res.err && IsDamage(res.err)) res = OpenKeyOnce(path, access, create);
  return res;
}

}  // namespace

Result<RegistryKey> OpenRegistryKey(RegistryRoot root, std::string_view path, RegistryAccess access) {
  return OpenKey(root, path, access, false);
}

Result<RegistryKey> CreateRegistryKey(RegistryRoot root, std::string_view path, RegistryAccess access) {
  return OpenKey(root, path, access, true);
}

namespace {

Error DeleteKeyOnce(std::string_view path) {
  auto [db, err] = OpenDatabase();
  if (err) return err;
  std::lock_guard lk(db->mu);
  return NoteDamage(db, InTransaction(db->get(), [&]() -> Error {
    auto [id, rerr] = ResolvePath(db->get(), path, false);
    if (rerr) return rerr;
    static const char* kDelete[] = {
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN sub ON k.parent = sub.id)"
        " DELETE FROM reg_values WHERE key_id IN sub",
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM reg_keys k JOIN sub ON k.parent = sub.id)"
        " DELETE FROM reg_keys WHERE id IN sub",
    };
    for (const char* sql : kDelete) {
      Stmt s(db->get(), sql);
      s.Bind(1, id);
      if (s.Step() != SQLITE_DONE) return s.Err("delete key");
    }
    return {};
  }));
}

}  // namespace

Error DeleteRegistryKey(RegistryRoot root, std::string_view path) {
  if (root != RegistryRoot::kCurrentUser) return MakeRegistryNotFoundError();
  if (SplitPath(path).empty()) return AccessDenied();  // the hive itself cannot go
  Error err = DeleteKeyOnce(path);
  if (err && IsDamage(err)) err = DeleteKeyOnce(path);
  return err;
}

}  // namespace nubrix::platform
