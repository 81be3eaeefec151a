/*
 * Parks WebKit requests in one map under fresh numbers, each with a reference that keeps the
 * object alive, until something settles it. hold adds an entry; the answer functions take it out,
 * apply the host's choice and let it go, while releaseView settles a view's leftovers by default.
 * An entry leaves the map before its object is settled, so each is settled once.
 */
#include "waits.h"

#include <map>

namespace helper {
namespace {

struct Pending {
  Waiting what;
  uint32_t view;
  gpointer object;
};
std::map<uint32_t, Pending> pending;
// The last number given out; hold raises it before use, so the first request is 1.
uint32_t lastRequest = 0;

// A script dialog is a boxed type, the others objects.
void keep(Waiting what, gpointer object) {
  if (what == Waiting::dialog) webkit_script_dialog_ref(static_cast<WebKitScriptDialog*>(object));
  else g_object_ref(object);
}

// Every way a request is settled ends here.
void letGo(const Pending& wait) {
  if (wait.what == Waiting::dialog) {
    auto* dialog = static_cast<WebKitScriptDialog*>(wait.object);
    // Closing is what finishes a dialog, so any confirmation or prompt text has to be set before
    // letGo runs.
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    return;
  }
  g_object_unref(wait.object);
}

// WebKit's own answer for a request the host will not give: what it would do
// with no handler connected.
void settleByDefault(const Pending& wait) {
  switch (wait.what) {
    case Waiting::policy: webkit_policy_decision_use(WEBKIT_POLICY_DECISION(wait.object)); break;
    case Waiting::permission: webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(wait.object)); break;
    case Waiting::files: webkit_file_chooser_request_cancel(WEBKIT_FILE_CHOOSER_REQUEST(wait.object)); break;
    case Waiting::dialog: break;  // closed unanswered
  }
  letGo(wait);
}

std::optional<Pending> take(uint32_t request) {
  auto found = pending.find(request);
  if (found == pending.end()) return std::nullopt;
  // Copied out because erasing destroys the entry. The caller now owns the held reference and must
  // end in letGo, or the object leaks.
  Pending wait = found->second;
  pending.erase(found);
  return wait;
}

}  // namespace

bool holds(uint32_t view, Waiting what) {
  for (const auto& [request, wait] : pending) {
    if (wait.view == view && wait.what == what) return true;
  }
  return false;
}

uint32_t hold(Waiting what, uint32_t view, gpointer object) {
  ++lastRequest;
  // Skips 0 when the counter wraps: after 4294967295 the next number is 1.
  if (lastRequest == 0) ++lastRequest;
  keep(what, object);
  pending[lastRequest] = {what, view, object};
  return lastRequest;
}

void releaseView(uint32_t view) {
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->second.view != view) {
      ++it;
      continue;
    }
    // The copy outlives the erase, and the iterator has already moved on before WebKit is called.
    const Pending wait = it->second;
    it = pending.erase(it);
    settleByDefault(wait);
  }
}

void answer(uint32_t request, uint32_t value) {
  auto wait = take(request);
  if (!wait) return;
  switch (wait->what) {
    case Waiting::policy:
      // Only 1 means yes; 0 and every other number are a no.
      if (value == 1) webkit_policy_decision_use(WEBKIT_POLICY_DECISION(wait->object));
      else webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(wait->object));
      break;
    case Waiting::permission:
      // Granting is the host's to say; "prompt" has no panel here, so it is
      // a refusal too.
      if (value == 1) webkit_permission_request_allow(WEBKIT_PERMISSION_REQUEST(wait->object));
      else webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(wait->object));
      break;
    // A bare number names no files, so even a 1 cancels the panel.
    case Waiting::files: webkit_file_chooser_request_cancel(WEBKIT_FILE_CHOOSER_REQUEST(wait->object)); break;
    case Waiting::dialog: {
      auto* dialog = static_cast<WebKitScriptDialog*>(wait->object);
      // Alerts and prompts have no yes or no to set, so they are just closed by letGo below.
      if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, value == 1);
      break;
    }
  }
  letGo(*wait);
}

void answerText(uint32_t request, const std::optional<std::string>& text) {
  auto wait = take(request);
  if (!wait) return;
  // take has already removed the entry, so a mismatched answer must still settle it here; no later
  // answer could find it.
  if (wait->what != Waiting::dialog) return settleByDefault(*wait);
  auto* dialog = static_cast<WebKitScriptDialog*>(wait->object);
  // A prompt closed without text answers null to the page.
  if (text && webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_PROMPT)
    webkit_script_dialog_prompt_set_text(dialog, text->c_str());
  letGo(*wait);
}

void answerFiles(uint32_t request, bool chosen, const std::vector<std::string>& paths) {
  auto wait = take(request);
  if (!wait) return;
  if (wait->what != Waiting::files) return settleByDefault(*wait);
  auto* chooser = WEBKIT_FILE_CHOOSER_REQUEST(wait->object);
  // A choice with no paths counts as a cancel.
  if (chosen && !paths.empty()) {
    // WebKit expects a null-terminated array, so two paths make three entries. The pointers borrow
    // from paths, which must stay unchanged until the call returns.
    std::vector<const gchar*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(chooser, list.data());
  } else {
    webkit_file_chooser_request_cancel(chooser);
  }
  letGo(*wait);
}

}  // namespace helper
