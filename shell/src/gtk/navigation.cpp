/*
 * Decides where web views may go. judge_navigation is a pure rule on the target URI and two flags.
 * guard_navigation attaches it to WebKit's decide-policy signal, where each navigation or
 * new-window request is either used, or ignored and possibly passed on to the caller's opener.
 */
#include "gtk/navigation.hpp"

#include "shell/origin.hpp"

namespace shell::gtk {

Navigation judge_navigation(std::string_view uri, bool new_window, bool user_gesture) {
  // New windows come only from the shell's window commands.
  if (new_window)
    return user_gesture && !is_app_url(uri) ? Navigation::open_in_browser : Navigation::refuse;
  return is_app_url(uri) ? Navigation::load : Navigation::refuse;
}

namespace {

using Opener = std::function<void(std::string)>;

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer data) {
  // Response decisions (how to show a fetched resource) are left to WebKit's default by returning
  // FALSE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  Navigation verdict =
      judge_navigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                       webkit_navigation_action_is_user_gesture(action));
  if (verdict == Navigation::load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // The decision is ignored first, so the view stays put while the opener receives the URL.
  if (verdict == Navigation::open_in_browser) (*static_cast<Opener*>(data))(std::move(target));
  return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view, std::function<void(std::string)> open) {
  // The opener lives on the heap for as long as the connection does; the destroy notify deletes it
  // when the handler is disconnected or the view goes away.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide), new Opener(std::move(open)),
      [](gpointer data, GClosure*) { delete static_cast<Opener*>(data); }, GConnectFlags(0));
}

}  // namespace shell::gtk
