#pragma once

#include <string>

#include "app/ui/skin.h"

// A question over the main window (the network adapter's questions, the
// bound-device notice): its owner takes no input while it is open; OK and
// Cancel go to its delegate. One per dialog id.
class CBaseModalDlg : public SkinWindow {
 public:
  class Delegate {
   public:
    virtual void OnModalOk(CBaseModalDlg* dialog) = 0;
    virtual void OnModalCancel(CBaseModalDlg* dialog) = 0;

   protected:
    ~Delegate() = default;
  };

  static constexpr int kMaxBindTextId = 193;

  CBaseModalDlg(const ui::SkinArchive* skin, std::string layout, int id, Delegate* delegate);

  std::string GetWindowClassName() const override { return "HarborBaseModalDlg"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  void Notify(const ui::Notify& notify) override;
  bool OnKeyDown(unsigned long keysym) override;

  int id() const { return id_; }
  // The bound-device text with the account's limit in it.
  void SetMaxBindLimit(int limit);

 private:
  int id_;
  Delegate* delegate_;
};

// Opens |layout| as dialog |id| over |owner|; nothing (null) when that id
// is open.
CBaseModalDlg* ShowModalDlg(const std::string& layout, CBaseModalDlg::Delegate* delegate, int id,
                            ui::WindowBase* owner);
