#pragma once
// The one base of every error that reaches the user. Each carries a Hungarian message, and where the
// system defines them a machine code and a title. Subclasses live beside the module that throws them
// (WorkspaceAccessError in app/db, ImportValidationError in app/importers, ...). The HTTP layer's single
// error handler catches DorvasError and turns it into a response; anything else is a programming fault
// and becomes a 500 with a generic Hungarian text.

#include <stdexcept>
#include <string>

namespace dorvas {

class DorvasError : public std::runtime_error {
 public:
  explicit DorvasError(std::string message, std::string code = {}, std::string title = {})
      : std::runtime_error(message),
        message_(std::move(message)),
        code_(std::move(code)),
        title_(std::move(title)) {}

  const std::string& message() const noexcept { return message_; }
  const std::string& code() const noexcept { return code_; }
  const std::string& title() const noexcept { return title_; }

 private:
  std::string message_;
  std::string code_;
  std::string title_;
};

}  // namespace dorvas
