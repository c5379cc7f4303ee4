#pragma once

#include <string>

#include "platform/ui/geometry.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/skin_archive.h"

// Where the controls of a skin layout lie at scale 1, laid out as the
// window lays them out: what scripts and tests click at.
class SkinPoints {
 public:
  // |zip|: a skin archive file; |layout|: a file under "skin/".
  SkinPoints(const std::string& zip, const std::string& layout);
  bool ok() const { return manager_.root() != nullptr; }
  int width() const { return manager_.geometry().size.cx; }
  // The middle of control |name|, looked for in page |page| of tab layout
  // |tab| when one is named; false when there is no such control.
  bool Center(const std::string& name, const std::string& tab, int page, ui::Point* at) const;
  // The box of control |name|, found as Center finds it.
  bool Box(const std::string& name, const std::string& tab, int page, ui::Rect* box) const;
  // The middle of row |index| of the list "proxy_list" (rows of 50 with gaps
  // of 2, as the row layouts and the list say).
  bool Row(int index, ui::Point* at) const;

 private:
  std::string bytes_;
  ui::SkinArchive archive_;
  mutable ui::PaintManager manager_;
};
