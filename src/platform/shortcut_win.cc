// Shortcuts through the shell's automation object "WScript.Shell", the way
// the service's other tools make them, so both read each other's links.
#include <windows.h>
#include <oleauto.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "log/log.h"
#include "platform/shortcut.h"
#include "platform/registry/wide_win.h"

namespace nubrix::platform {

const char kShortcutExtension[] = ".lnk";

namespace {

// COM for the calling thread; a thread that has COM already keeps it.
class ComScope {
 public:
  ComScope() {
    hr_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr_ == RPC_E_CHANGED_MODE) hr_ = S_FALSE, uninit_ = false;
  }
  ~ComScope() {
    if (uninit_ && SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
  bool uninit_ = true;
};

Result<DISPID> DispId(IDispatch* obj, const wchar_t* name) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = obj->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return HrError("GetIDsOfNames", hr);
  return id;
}

// Calls a method (or puts a property) with one text argument.
Error Invoke(IDispatch* obj, const wchar_t* name, WORD kind, const std::string* arg, VARIANT* result) {
  auto [id, err] = DispId(obj, name);
  if (err) return err;
  VARIANT v;
  VariantInit(&v);
  DISPPARAMS params{};
  DISPID put = DISPID_PROPERTYPUT;
  if (arg) {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(Wide(*arg).c_str());
    params.rgvarg = &v;
    params.cArgs = 1;
  }
  if (kind == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  HRESULT hr = obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, nullptr, nullptr);
  VariantClear(&v);
  if (FAILED(hr)) return HrError("Invoke", hr);
  return {};
}

// The shortcut object for `link_path` (an existing link is opened).
Result<IDispatch*> OpenShortcut(bool log_errors, const std::string& link_path) {
  auto fail = [&](const char* text, const Error& err) -> Error {
    if (log_errors) log::Error(text, err);
    return err;
  };
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &clsid);
  IUnknown* unknown = nullptr;
  if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                           reinterpret_cast<void**>(&unknown));
  if (FAILED(hr)) return fail("Fail CreateObject: %v", HrError("CreateObject", hr));
  IDispatch* shell = nullptr;
  hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&shell));
  unknown->Release();
  if (FAILED(hr)) return fail("Fail QueryInterface: %v", HrError("QueryInterface", hr));
  VARIANT result;
  VariantInit(&result);
  Error err = Invoke(shell, L"CreateShortCut", DISPATCH_METHOD, &link_path, &result);
  shell->Release();
  if (err) return fail("Fail Call CreateShortCut: %v", err);
  if (result.vt != VT_DISPATCH || !result.pdispVal) {
    VariantClear(&result);
    return fail("Fail Call CreateShortCut: %v", Error("no shortcut object"));
  }
  return result.pdispVal;  // the reference moves to the caller
}

// The icon as "<file>,<index>": the automation object reads the index after
// the last comma (so a folder named "Foo, 2" would pass for one), and wine's
// refuses a location without it. A plain file is its first icon.
std::string WithIconIndex(const std::string& location) {
  if (location.empty()) return location;
  size_t comma = location.rfind(',');
  bool has_index = comma != std::string::npos && comma + 1 < location.size() &&
                   location.find_first_not_of("-0123456789", comma + 1) == std::string::npos;
  return has_index ? location : location + ",0";
}

}  // namespace

std::string GetDesktopFolder() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path))) out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

Error CreateLnk(const std::string& link_path, const std::string& icon_location, const std::string& target_path,
                const std::string& arguments) {
  ComScope com;
  if (FAILED(com.hr())) {
    Error err = HrError("CoInitialize", com.hr());
    log::Error("Fail CoInitialize: %v", err);
    return err;
  }
  auto [link, err] = OpenShortcut(true, link_path);
  if (err) return err;
  const std::string icon = WithIconIndex(icon_location);
  struct Step {
    const wchar_t* property;
    const std::string* value;
    const char* fail;
  };
  const Step steps[] = {{L"TargetPath", &target_path, "Fail Set TargetPath: %v"},
                        {L"Arguments", &arguments, "Fail Set Arguments: %v"},
                        {L"IconLocation", &icon, "Fail Set IconLocation: %v"}};
  for (const Step& s : steps) {
    if (Error e = Invoke(link, s.property, DISPATCH_PROPERTYPUT, s.value, nullptr)) {
      log::Error(s.fail, e);
      link->Release();
      return e;
    }
  }
  VARIANT ignored;
  VariantInit(&ignored);
  Error save = Invoke(link, L"Save", DISPATCH_METHOD, nullptr, &ignored);
  VariantClear(&ignored);
  link->Release();
  if (save) {
    log::Error("Fail Call Save: %v", save);
    return save;
  }
  return {};
}

// Read through the shell link object itself: the same .lnk format that
// WScript.Shell writes, without its scripting layer, which some systems
// (wine among them) cannot read links back through.
Result<std::string> GetLnkTarget(const std::string& link_path) {
  ComScope com;
  if (FAILED(com.hr())) {
    Error err = HrError("CoInitialize", com.hr());
    log::Error("Fail CoInitialize: %v", err);
    return err;
  }
  std::wstring wpath = Wide(link_path);
  // A link that does not exist has no target, as WScript.Shell reports it.
  if (GetFileAttributesW(wpath.c_str()) == INVALID_FILE_ATTRIBUTES) return std::string();
  IShellLinkW* link = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return HrError("CreateObject", hr);
  IPersistFile* file = nullptr;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(hr)) {
    hr = file->Load(wpath.c_str(), STGM_READ);
    file->Release();
  }
  std::string out;
  if (SUCCEEDED(hr)) {
    wchar_t buf[MAX_PATH + 1] = {};
    hr = link->GetPath(buf, MAX_PATH, nullptr, 0);
    if (SUCCEEDED(hr)) out = Narrow(buf);
  }
  link->Release();
  if (FAILED(hr)) return HrError("IShellLink", hr);
  return out;
}

}  // namespace nubrix::platform
