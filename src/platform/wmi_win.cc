// WMI through COM. Each query runs on a short thread of its own in the
// multi-threaded apartment, so the caller's COM state never matters, and
// semi-synchronously: its rows are read with a time limit.
#include "platform/wmi_win.h"

#include <windows.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <algorithm>
#include <thread>

#include "base/gofmt.h"
#include "platform/registry/wide_win.h"
#include "platform/wmi_rows_win.h"

namespace nubrix::platform {
namespace {

template <class T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

WmiValue FromVariant(const VARIANT& v) {
  WmiValue out;
  switch (v.vt) {
    case VT_BSTR:
      out.text = v.bstrVal ? Narrow(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal))) : "";
      out.number = std::strtoull(out.text.c_str(), nullptr, 10);
      break;
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8: {
      VARIANT conv;
      VariantInit(&conv);
      if (SUCCEEDED(VariantChangeType(&conv, const_cast<VARIANT*>(&v), 0, VT_UI8))) out.number = conv.ullVal;
      VariantClear(&conv);
      out.text = std::to_string(out.number);
      break;
    }
    case VT_BOOL:
      out.number = v.boolVal ? 1 : 0;
      out.text = v.boolVal ? "true" : "false";
      break;
    default:
      break;
  }
  return out;
}

Result<std::vector<WmiRow>> RunQuery(const std::string& query, const std::vector<std::string>& properties,
                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return HrError("CoInitializeEx", hr);
  // Fails harmlessly when the process has set security already.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* rows = nullptr;
  Result<std::vector<WmiRow>> result;
  do {
    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          reinterpret_cast<void**>(&locator));
    if (FAILED(hr)) {
      result = HrError("CoCreateInstance", hr);
      break;
    }
    BSTR ns = SysAllocString(L"ROOT\\CIMV2");
    // The system's own bound on the connection (two minutes): the service
    // that does not answer at all.
    hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr,
                                &services);
    SysFreeString(ns);
    if (FAILED(hr)) {
      result = HrError("ConnectServer", hr);
      break;
    }
    CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    BSTR lang = SysAllocString(L"WQL");
    BSTR wql = SysAllocString(Wide(query).c_str());
    hr = services->ExecQuery(lang, wql, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
    SysFreeString(lang);
    SysFreeString(wql);
    if (FAILED(hr)) {
      result = HrError("ExecQuery", hr);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    result = ReadWmiRows(rows, properties, std::max(left, std::chrono::milliseconds(0)));
  } while (false);
  Release(rows);
  Release(services);
  Release(locator);
  CoUninitialize();
  return result;
}

}  // namespace

Result<std::vector<WmiRow>> ReadWmiRows(IEnumWbemClassObject* rows, const std::vector<std::string>& properties,
                                        std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<WmiRow> out;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Errorf("WMI query: no answer within %d ms", limit.count());
    IWbemClassObject* obj = nullptr;
    ULONG got = 0;
    const HRESULT hr = rows->Next(static_cast<LONG>(left.count()), 1, &obj, &got);
    if (hr == WBEM_S_TIMEDOUT) continue;  // the loop's check ends it
    if (FAILED(hr)) return HrError("IEnumWbemClassObject::Next", hr);
    if (got == 0 || !obj) break;  // WBEM_S_FALSE: the last row was read
    WmiRow row;
    for (const std::string& prop : properties) {
      VARIANT v;
      VariantInit(&v);
      std::wstring wprop = Wide(prop);
      if (SUCCEEDED(obj->Get(wprop.c_str(), 0, &v, nullptr, nullptr))) row[prop] = FromVariant(v);
      VariantClear(&v);
    }
    obj->Release();
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<WmiRow>> WmiQuery(const std::string& query, const std::vector<std::string>& properties,
                                     std::chrono::milliseconds limit) {
  Result<std::vector<WmiRow>> result;
  std::thread([&] { result = RunQuery(query, properties, limit); }).join();
  return result;
}

}  // namespace nubrix::platform
