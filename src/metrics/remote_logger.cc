#include "metrics/remote_logger.h"

#include <chrono>

#include "log/redact.h"
#include "metrics/send/send.h"
#include "net/jsonrpc.h"
#include "tools/json_read.h"

namespace nubrix::metrics {
namespace {

// A line logged while a line is being posted (the HTTP client reporting
// its own failure) must not start another post.
thread_local bool t_posting = false;

std::string SequenceId() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  return Sprintf("%06d", (ns % 1000000000) % 1000000);
}

}  // namespace

nlohmann::ordered_json LogEventJson(const LogData& d) {
  nlohmann::ordered_json j;
  j["action"] = "log";
  auto& data = j["data"];
  data["app_name"] = d.AppName;
  data["app_version"] = d.AppVersion;
  data["sn"] = d.Sn;
  data["sequence"] = d.Sequence;
  data["level"] = d.Level;
  data["message"] = d.Message;
  return j;
}

RemoteLogger::RemoteLogger(uint8_t level, std::string logUrl, std::string appName, std::string appVersion,
                           std::string sn, Poster poster)
    : logUrl_(std::move(logUrl)),
      appName_(std::move(appName)),
      appVersion_(std::move(appVersion)),
      sn_(std::move(sn)),
      id_(SequenceId()),
      level_(level > 8 ? 8 : level),
      poster_(std::move(poster)) {
  if (!poster_) {
    poster_ = [](const std::string& url, const nlohmann::ordered_json& params, std::stop_token st) {
      return tools::CallJsonRpc(url, "log", params, st).err;
    };
  }
  thread_ = std::jthread([this](std::stop_token st) { post(st); });
}

RemoteLogger::~RemoteLogger() { Stop(); }

void RemoteLogger::Ready() { ready_->TryPush(true); }

void RemoteLogger::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void RemoteLogger::Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) {
  if (level > level_ || t_posting) return;
  LogData d{appName_, appVersion_, sn_, id_, level, log::Redact(SprintfArgs(format, args))};
  nlohmann::ordered_json event = LogEventJson(d);
  if (GetSendQueue()) {
    Offer(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  early_->TryPush(std::move(event));  // full: dropped, never waits
}

void RemoteLogger::post(std::stop_token st) {
  t_posting = true;
  if (!ready_->Pop(st)) return;
  while (auto event = early_->Pop(st)) {
    // The answer and any failure are of no use to anyone: the line was
    // already written locally.
    (void)poster_(logUrl_, *event, st);
  }
}

std::shared_ptr<RemoteLogger> CreateRemoteLogger(uint8_t level, std::string logUrl, std::string appName,
                                                 std::string appVersion, std::string sn) {
  return std::make_shared<RemoteLogger>(level, std::move(logUrl), std::move(appName), std::move(appVersion),
                                        std::move(sn));
}

Error AMessage::Unmarshal(std::string_view bytes) {
  auto [j, err] = tools::ParseJson(bytes);
  if (err) return err;
  if (!j.is_object()) return Error("json: cannot unmarshal into AMessage");
  Action.clear();
  Data.clear();
  if (Error e = tools::ReadJsonString(j, "action", Action)) return e;
  return tools::ReadJsonRaw(j, "data", Data);
}

Result<OpenUrlData> AMessage::UnmarshalOpenUrlData() const {
  auto [j, err] = tools::ParseJson(Data.empty() ? std::string_view("null") : std::string_view(Data));
  if (err) return err;
  OpenUrlData out;
  if (j.is_null()) return out;
  if (!j.is_object()) return Error("json: cannot unmarshal into OpenUrlData");
  if (Error e = tools::ReadJsonString(j, "url", out.Url)) return e;
  if (const auto* extra = tools::FindFold(j, "extra"); extra && !extra->is_null()) {
    if (!extra->is_object()) return Error("json: cannot unmarshal into field extra");
    for (auto it = extra->begin(); it != extra->end(); ++it) {
      if (!it.value().is_string()) return Error("json: cannot unmarshal into field extra of type string");
      out.Extra[it.key()] = it.value().get<std::string>();
    }
  }
  return out;
}

}  // namespace nubrix::metrics
