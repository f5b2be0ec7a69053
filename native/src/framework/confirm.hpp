#pragma once
// A confirmation the user gives in a native dialog, out of reach of the page: the page can ask for
// it, but only the user's click answers it.
#include <string>

namespace korvel::framework {

class AppHandle;

// Shows a modal dialog with the title, the text and the buttons "Cancel" and `accept_label` (with
// its mnemonic, e.g. "_Allow"), and waits for the answer: true only when the accept button was
// pressed. Called off the main loop (it blocks until the dialog closes).
bool confirm_natively(AppHandle& app, const std::string& title, const std::string& text,
                      const std::string& accept_label);

}  // namespace korvel::framework
