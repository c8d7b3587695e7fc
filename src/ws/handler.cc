/*
 * Runs one thread that turns incoming command frames into bus requests and replies. A frame goes
 * from handle to run, whose Outcome decides the reply: an error means failure, a body alone means
 * success, and neither means that nothing is sent at this step. Game states, launch information
 * and messages that arrive later from the bus go through report, which knows the action name but
 * no request id. Both paths end in requestSend, which encodes the packet and publishes it. The
 * identity and the decoder are touched only from callbacks of this one loop, so they need no lock.
 */
#include "ws/handler.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/gofmt.h"
#include "base/stop.h"
#include "log/log.h"
#include "platform/device.h"
#include "settings/settings.h"

namespace nubrix::ws {
namespace {

// Success with nothing to tell. It differs from an absent body, which makes handle send no reply
// at all.
inline constexpr char kEmptyBody[] = "{}";

// strconv.ParseUint(s, 10, 64) and its error texts.
Result<uint64_t> ParseUint64(const std::string& s) {
  uint64_t v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  bool digits_only = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  // Syntax is judged before range, and from_chars runs to the end of the digits even when the
  // number overflows. So "12a" is a syntax error because p stops at the letter, while twenty nines
  // reach the end and are reported as out of range.
  if (!digits_only || ec == std::errc::invalid_argument || p != end) {
    return Errorf("strconv.ParseUint: parsing %q: invalid syntax", s);
  }
  if (ec == std::errc::result_out_of_range) return Errorf("strconv.ParseUint: parsing %q: value out of range", s);
  return v;
}

// Go prints a float32 in its shortest exact form.
std::string Float32Text(float f) {
  char buf[64];
  // EncodeResponsePacket parses this text again as a double, so the short form matters: 0.1f gives
  // 0.1 here and stays 0.1 in the frame, where widening the float would show 0.10000000149011612.
  auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), f);
  if (ec != std::errc()) return "0";
  std::string s(buf, p);
  if (s == "inf" || s == "-inf" || s == "nan" || s == "-nan") return "0";  // not JSON; never a real progress
  return s;
}

}  // namespace

// The map is walked in ascending key order, so equal reports give equal text. No games gives
// {"gamelist":{}}, which is still a complete answer.
std::string EncodeInfoResponse(const InfoReport& games) {
  std::string out = "{\"gamelist\":{";
  bool first = true;
  for (const auto& [pid, st] : games) {
    if (!first) out += ',';
    first = false;
    out += Sprintf("\"%d\":{\"state\":%d,\"progress\":%s,\"eta\":%d,\"speed\":%d}", pid, st.state,
                   Float32Text(st.progress), st.eta, st.speed);
  }
  out += "}}";
  return out;
}

Handler::Handler(std::stop_token ctx, WaitGroup& wg, event::Client client, HandlerOptions opts)
    : bus_client_(std::move(client)), opts_(std::move(opts)), wg_(wg), ctx_(ctx) {
  // The defaults are functions, not values: get_version calls them for each request, so a branch
  // changed in the settings shows up in the next answer.
  if (!opts_.computer_name) opts_.computer_name = [] { return platform::ReadComputerName(); };
  if (!opts_.user_name) opts_.user_name = [] { return platform::GetUserName(); };
  if (!opts_.branch) opts_.branch = [] { return settings::GetSettings().GetBranch(); };
  namespace t = topics::handler;
  bus_client_.Subscribe(t::kHandle, handle_);
  bus_client_.Subscribe(t::kUuid, uuid_ch_);
  bus_client_.Subscribe(t::kDecoder, decoder_ch_);
  bus_client_.Subscribe(t::kInfo, info_);
  bus_client_.Subscribe(t::kMessage, message_);
  bus_client_.Subscribe(t::kLaunchInfo, launch_info_);
  // Counted before the thread exists; counted inside it, a wait on the group could pass before the
  // loop had begun. Run gives the count back with Done.
  wg_.Add(1);
  thread_ = std::jthread([this](std::stop_token own) {
    // The loop ends on the owner's stop or on the destructor's, whichever comes first. The linked
    // source lives on this thread's stack, so it outlasts Run.
    LinkedStopSource either(ctx_, own);
    Run(either.get_token());
  });
}

Handler::~Handler() {
  // The loop's callbacks use this object's members, so the thread has to be finished before they
  // are destroyed.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Handler::Run(std::stop_token st) {
  Selector sel;
  handle_.AddTo(sel, [this](event::Received<std::string> ev) { handle(ev.Data); });
  uuid_ch_.AddTo(sel, [this](event::Received<auth::Uuid> ev) { uuid_ = ev.Data; });
  // A null decoder means "not authorised".
  decoder_ch_.AddTo(sel, [this](event::Received<auth::DecoderPtr> ev) { decoder_ = std::move(ev.Data); });
  info_.AddTo(sel, [this](event::Received<InfoReport> ev) { report("get_info", EncodeInfoResponse(ev.Data)); });
  launch_info_.AddTo(sel, [this](event::Received<LaunchInfoResponse> ev) {
    report("launch_info", EncodeLaunchInfoResponse(ev.Data));
  });
  message_.AddTo(sel, [this](event::Received<Message> ev) { report("message", EncodeMessage(ev.Data)); });
  while (sel.Wait(st)) {
  }
  wg_.Done();
}

// An undecodable frame gets no reply, since there is no id to answer to. Frames with another
// envelope action are passed over without a log line.
void Handler::handle(const std::string& frame) {
  auto [packet, err] = DecodeRequestPacket(frame);
  if (err) {
    // Only the reason: the frame itself may be huge or carry a session id.
    log::Debug("Drop frame of %d bytes: %v", frame.size(), err);
    return;
  }
  if (packet.Action != kReceivedData) return;
  const std::string& action = packet.Data.Action;
  Outcome out = run(action, packet.Data.Data);
  if (out.err) log::Error("%s: %v", action, out.err);
  // Here the command was only passed on: get_info and get_launch_info are answered later through
  // report, while banners and self_update get no reply from this class when they succeed.
  if (!out.body && !out.err) return;
  JsonRpcResponse r;
  r.Action = action;
  r.Id = packet.Data.Id;
  r.Success = !out.err;
  if (out.err) r.Error = JsonRpcError{1, out.err.Text()};
  if (out.body) r.Data = *out.body;
  requestSend(r);
}

// Action names must match exactly, unlike JSON member names, which are matched without regard to
// case. Each branch only publishes or computes an answer; none waits for the work to be done.
Handler::Outcome Handler::run(const std::string& action, const std::string& data) {
  if (action == "get_version") {
    VersionResponse v{opts_.computer_name(), opts_.user_name(), opts_.branch(), auth::UuidToString(uuid_)};
    return {EncodeVersionResponse(v), {}};
  }
  if (action == "get_info") {
    // Parameters that are absent or do not decode ask for every game.
    auto [req, err] = DecodePidRequest(data);
    bus_client_.Publish(topics::handler::kRequestInfo, err ? uint16_t{0} : req.Pid);
    return {};
  }
  if (action == "get_launch_info") {
    auto [req, err] = DecodeLaunchInfoRequest(data);
    if (err) return {std::nullopt, err};
    bus_client_.Publish(topics::handler::kRequestLaunchInfo, req);
    return {};
  }
  if (action == "play") return play(data);
  namespace t = topics::handler;
  // Commands whose only parameter is a pid and whose reply is an empty object. Another one of that
  // shape needs just a row here, and a name handled by an earlier branch never gets this far.
  static const std::pair<const char*, event::Topic<uint16_t>> kPidCommands[] = {
      {"pause", t::kRequestPause},
      {"check", t::kRequestCheck},
      {"cancel_check", t::kRequestCancelCheck},
      {"update", t::kRequestUpdate},
      {"cancel_update", t::kRequestCancelUpdate},
      {"stop", t::kRequestStop},
      {"remove", t::kRequestRemove},
      {"open_location", t::kRequestOpenLocation},
  };
  for (const auto& [name, topic] : kPidCommands) {
    if (action == name) return pidCommand(data, topic);
  }
  if (action == "banners") {
    auto [banners, err] = DecodeBannersRequest(data);
    if (err) return {std::nullopt, err};
    bus_client_.Publish(topics::handler::kBanners, std::move(banners));
    return {};
  }
  if (action == "self_update") {
    bus_client_.Publish(topics::handler::kSelfUpdate);
    return {};
  }
  return {std::nullopt, Error("unknown method")};
}

// The reply confirms that the request was published, not that the game was paused, checked or
// removed. The outcome of the work shows up in later state reports.
Handler::Outcome Handler::pidCommand(const std::string& data, const event::Topic<uint16_t>& topic) {
  auto [req, err] = DecodePidRequest(data);
  if (err) return {std::nullopt, err};
  bus_client_.Publish(topic, req.Pid);
  return {kEmptyBody, {}};
}

// One command with two meanings: without a session id it asks for a download, with one it starts
// the game. For example, {"pid":7,"locale":"enUS"} publishes a DownloadRequest for 7 and needs no
// decoder.
Handler::Outcome Handler::play(const std::string& data) {
  auto [req, err] = DecodePlayRequest(data);
  if (err) return {std::nullopt, err};
  if (req.Value.Sid.empty()) {
    bus_client_.Publish(topics::handler::kRequestDownload, game::DownloadRequest{req.Pid, req.Locale});
    return {kEmptyBody, {}};
  }
  if (!decoder_) return {std::nullopt, Error("fail decrypt request, no authorized")};
  auto [plain, derr] = decoder_->DecodeHex(req.Value.Sid);
  if (derr) return {std::nullopt, derr};
  std::string sid(plain.begin(), plain.end());
  // Only the error is used; the number is thrown away and the text itself is passed on. "0042"
  // therefore stays "0042", and the launch arguments get a session id made of digits alone.
  if (auto [n, perr] = ParseUint64(sid); perr) return {std::nullopt, perr};
  game::ExecRequest exec;
  exec.Pid = req.Pid;
  exec.Args.Locale = req.Locale;
  exec.Args.Sid = sid;
  // The pid inside value, not the command's own pid that was put in exec.Pid above. The two are
  // separate fields and must not be swapped.
  exec.Args.Pid = req.Value.Pid;
  exec.Args.Region = req.Value.Region;
  exec.Args.LaunchConfigLabel = req.Config;
  bus_client_.Publish(topics::handler::kRequestExec, std::move(exec));
  return {kEmptyBody, {}};
}

void Handler::requestSend(const JsonRpcResponse& r) {
  auto [frame, err] = EncodeResponsePacket(r);
  if (err) return;  // nothing sendable; the service repeats what it needs
  bus_client_.Publish(topics::handler::kRequestSend, std::move(frame));
}

// Id and Success keep the defaults of JsonRpcResponse, because these reports are not tied to one
// request. `data` must be JSON text, or requestSend drops the packet.
void Handler::report(std::string_view action, std::string data) {
  JsonRpcResponse r;
  r.Action = std::string(action);
  r.Data = std::move(data);
  requestSend(r);
}

}  // namespace nubrix::ws
