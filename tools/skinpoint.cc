// Prints where a control of a skin layout lies at scale 1 ("X Y", the
// middle of its box) for scripts that click the window.
//   skinpoint SKIN_ZIP LAYOUT NAME [TAB PAGE]
//   skinpoint SKIN_ZIP LAYOUT --row N
//   skinpoint SKIN_ZIP LAYOUT --width
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/skin_points.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SKIN_ZIP LAYOUT NAME [TAB PAGE] | --row N | --width\n", argv[0]);
    return 2;
  }
  const SkinPoints points(argv[1], argv[2]);
  if (!points.ok()) {
    std::fprintf(stderr, "skinpoint: no layout %s in %s\n", argv[2], argv[1]);
    return 1;
  }
  if (std::strcmp(argv[3], "--width") == 0) {
    std::printf("%d\n", points.width());
    return 0;
  }
  ui::Point at;
  const bool found = std::strcmp(argv[3], "--row") == 0
                         ? argc == 5 && points.Row(std::atoi(argv[4]), &at)
                         : points.Center(argv[3], argc == 6 ? argv[4] : "", argc == 6 ? std::atoi(argv[5]) : 0, &at);
  if (!found) {
    std::fprintf(stderr, "skinpoint: no %s in %s\n", argv[3], argv[2]);
    return 1;
  }
  std::printf("%d %d\n", at.x, at.y);
  return 0;
}
