#pragma once

#include <functional>
#include <string>

#include "app/ui/skin.h"

// The feedback dialog ("feedback.xml": the support address and a button
// that copies it), which also carries the message that the service is not
// available ("can_not_used.xml"). Its owner takes no input while it is open.
class CFeedbackDlg : public SkinWindow {
 public:
  // How it closed.
  static constexpr int kCodeOk = 1;
  static constexpr int kCodeClose = 2;
  static constexpr char kLayout[] = "feedback.xml";

  CFeedbackDlg(const ui::SkinArchive* skin, std::string layout, std::function<void(int)> done);

  std::string GetWindowClassName() const override { return "CrovexFeedbackDlg"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  void Notify(const ui::Notify& notify) override;
  bool OnKeyDown(unsigned long keysym) override;

 private:
  void Finish(int code);

  std::function<void(int)> done_;
  int code_ = kCodeClose;  // gone another way (the client's exit): closed
};

// Opens |layout| over the owner's right part; |done| gets the close code
// once it closes. The owner's loop keeps running meanwhile (no nested loop:
// the client's exit or a language change while it is open stay safe). An
// open feedback dialog comes to the front instead of a second one.
void ShowFeedbackDlg(const std::string& layout, ui::WindowBase* owner, std::function<void(int)> done);
