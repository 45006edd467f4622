#include "SystemProxy.h"

#include "InternetSettings.h"

#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <winhttp.h>

#include <map>
#include <memory>
#include <mutex>

namespace tw::util::SystemProxy {

namespace {

/// The port of an Internet settings entry that names none.
const Poco::UInt16 HTTP_PROXY_PORT = 80;
/// How long WinHTTP may take to fetch the automatic configuration script,
/// for its four steps together (lookup, connection, request, answer).
const int SCRIPT_TIMEOUT_MS = 10000;
const int SCRIPT_STEP_TIMEOUT_MS = SCRIPT_TIMEOUT_MS / 4;

std::wstring wide(const std::string& text)
{
    std::wstring result;
    Poco::UnicodeConverter::toUTF16(text, result);
    return result;
}

std::string utf8(const wchar_t* text)
{
    std::string result;
    if (text != nullptr)
        Poco::UnicodeConverter::toUTF8(text, result);
    return result;
}

/// WinHTTP hands its strings over to the caller, who frees them with
/// GlobalFree.
struct GlobalString
{
    explicit GlobalString(wchar_t* text) : text(text) {}
    ~GlobalString()
    {
        if (text != nullptr)
            GlobalFree(text);
    }
    GlobalString(const GlobalString&) = delete;
    GlobalString& operator=(const GlobalString&) = delete;
    wchar_t* text;
};

struct InternetHandle
{
    explicit InternetHandle(HINTERNET handle) : handle(handle) {}
    ~InternetHandle()
    {
        if (handle != nullptr)
            WinHttpCloseHandle(handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET handle;
};

/// One WinHTTP session for the life of the process, so that the script it
/// fetched once serves the later requests of the run.
HINTERNET scriptSession()
{
    static const InternetHandle session = [] {
        HINTERNET handle = WinHttpOpen(L"duzivedi", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0);
        if (handle != nullptr)
            WinHttpSetTimeouts(handle, SCRIPT_STEP_TIMEOUT_MS, SCRIPT_STEP_TIMEOUT_MS, SCRIPT_STEP_TIMEOUT_MS,
                               SCRIPT_STEP_TIMEOUT_MS);
        return InternetHandle(handle);
    }();
    return session.handle;
}

/// What the script at scriptUrl says for url: a proxy, or none for DIRECT.
/// Nothing, with WinHTTP's error in failure, when the script cannot be
/// fetched or run.
std::optional<Choice> askScript(const std::string& scriptUrl, const std::string& url, DWORD& failure)
{
    if (scriptSession() == nullptr) {
        failure = GetLastError();
        return std::nullopt;
    }
    const std::wstring script = wide(scriptUrl);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(scriptSession(), wide(url).c_str(), &options, &info)) {
        failure = GetLastError();
        return std::nullopt;
    }
    const GlobalString proxy(info.lpszProxy);
    const GlobalString bypass(info.lpszProxyBypass);
    const std::string source = "the automatic configuration script " + scriptUrl;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.text == nullptr)
        return Choice{std::nullopt, source};
    // A script may name several proxies to try in turn; the first is used.
    const std::optional<std::string> entry = InternetSettings::proxyForScheme(utf8(proxy.text), "https");
    if (!entry)
        return Choice{std::nullopt, source};
    return Choice{Proxy::parse(*entry, HTTP_PROXY_PORT), source};
}

/// What the script said, or why it could not say.
struct ScriptAnswer
{
    std::optional<Choice> choice;
    DWORD failure = 0;
};

/// askScript once per run for each script and origin: WinHTTP fetches and
/// runs the script at each call, and every request of a run goes to the
/// same update folder, so later requests take the first answer instead of
/// waiting for the script again.
std::optional<Choice> askScriptOnce(const std::string& scriptUrl, const Poco::URI& uri, DWORD& failure)
{
    static std::mutex mutex;
    static std::map<std::string, ScriptAnswer> answers;
    const std::string key = scriptUrl + " " + uri.getScheme() + "://" + uri.getAuthority();
    std::lock_guard<std::mutex> lock(mutex);
    auto answer = answers.find(key);
    if (answer == answers.end()) {
        ScriptAnswer asked;
        asked.choice = askScript(scriptUrl, uri.toString(), asked.failure);
        answer = answers.emplace(key, asked).first;
    }
    failure = answer->second.failure;
    return answer->second.choice;
}

} // namespace

// What Wine cannot show and only a Windows machine can: settings made in
// the Settings app or by a company's group policy (both end in the same
// per-user settings read here), a VPN or dial-up connection's own
// settings, which WinHTTP picks for the active connection, and automatic
// detection (WPAD), which is not asked for: the settings name it on most
// machines, and where no network publishes one the search costs seconds
// at every start. A proxy that wants Windows' own logon (NTLM, Kerberos)
// answers 407, which ends the run with its error.
Choice forUrl(const Poco::URI& uri)
{
    if (uri.getScheme() != "https")
        return {std::nullopt, "only HTTPS goes through a proxy"};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return {std::nullopt, "the Internet settings cannot be read"};
    const GlobalString scriptUrl(settings.lpszAutoConfigUrl);
    const GlobalString proxyList(settings.lpszProxy);
    const GlobalString bypassList(settings.lpszProxyBypass);
    std::string reason;
    if (scriptUrl.text != nullptr) {
        DWORD failure = 0;
        if (std::optional<Choice> fromScript = askScriptOnce(utf8(scriptUrl.text), uri, failure))
            return *fromScript;
        // As the browsers do: a script that cannot be fetched or run leaves
        // the settings' own proxy, if any.
        reason = "the automatic configuration script " + utf8(scriptUrl.text) + " failed (error " +
                 std::to_string(failure) + "), ";
    }
    if (proxyList.text == nullptr)
        return {std::nullopt, reason + "the Internet settings name no proxy"};
    if (InternetSettings::bypasses(utf8(bypassList.text), uri.getHost(), uri.getPort()))
        return {std::nullopt, reason + "the Internet settings' bypass list names " + uri.getHost()};
    const std::optional<std::string> entry = InternetSettings::proxyForScheme(utf8(proxyList.text), "https");
    if (!entry)
        return {std::nullopt, reason + "the Internet settings name no proxy for HTTPS"};
    return {Proxy::parse(*entry, HTTP_PROXY_PORT), reason + "the Internet settings"};
}

} // namespace tw::util::SystemProxy
