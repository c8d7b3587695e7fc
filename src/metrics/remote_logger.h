// The logger that start-up adds to the process logger so that severe lines
// reach the service: over the telemetry link once it exists, before that
// (the first steps of start-up) as a JSON-RPC "log" call to the remote log
// endpoint. Never blocks the line's writer: both ways drop when full.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "base/chan.h"
#include "base/error.h"
#include "log/log.h"

namespace nubrix::metrics {

// Calls waiting to be posted before the telemetry link exists.
inline constexpr size_t kEarlyLogCapacity = 16;

struct LogData {
  std::string AppName, AppVersion, Sn, Sequence;
  uint8_t Level = 0;
  std::string Message;
};

// {"action":"log","data":{"app_name",..,"message"}}
nlohmann::ordered_json LogEventJson(const LogData& d);

class RemoteLogger : public log::Logger {
 public:
  using Poster = std::function<Error(const std::string& url, const nlohmann::ordered_json& params, std::stop_token st)>;

  // `poster` null: JSON-RPC method "log" over the shared HTTP client.
  RemoteLogger(uint8_t level, std::string logUrl, std::string appName, std::string appVersion, std::string sn,
               Poster poster = nullptr);
  ~RemoteLogger() override;

  void Write(uint8_t level, std::string_view format, std::span<const FmtArg> args) override;
  uint8_t MaxLevel() const override { return level_; }
  const std::string& id() const { return id_; }
  // Lets the early poster send: until then lines only wait in its queue, so
  // the first post cannot make the shared HTTP client before start-up has
  // given it the program's trusted roots.
  void Ready();
  // Ends the early poster (start-up calls it before the process ends).
  void Stop();

 private:
  void post(std::stop_token st);

  std::string log_url_, app_name_, app_version_, sn_, id_;
  uint8_t level_;
  Poster poster_;
  ChanPtr<nlohmann::ordered_json> early_;  // made in the constructor, where the JSON type is complete
  ChanPtr<bool> ready_ = MakeChan<bool>(1);
  std::jthread thread_;
};

std::shared_ptr<RemoteLogger> CreateRemoteLogger(uint8_t level, std::string logUrl, std::string appName,
                                                 std::string appVersion, std::string sn);

// What the service sends over the telemetry link.
struct OpenUrlData {
  std::string Url;
  std::map<std::string, std::string> Extra;
};

struct AMessage {
  std::string Action;
  std::string Data;  // raw JSON

  Error Unmarshal(std::string_view bytes);
  Result<OpenUrlData> UnmarshalOpenUrlData() const;
};

}  // namespace nubrix::metrics
