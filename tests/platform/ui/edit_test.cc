// The one-line text input, without a display.
#include <gtest/gtest.h>

#include "platform/ui/controls.h"
#include "tests/platform/ui/ui_fixture.h"

namespace {

// Typed text carries no key code or modifier, whereas Press sets a key code without text and Ctrl
// a letter with the modifier.
ui::KeyInput Type(const std::string& text) {
  ui::KeyInput key;
  key.text = text;
  return key;
}

ui::KeyInput Press(ui::Key k, bool shift = false) {
  ui::KeyInput key;
  key.key = k;
  key.shift = shift;
  return key;
}

ui::KeyInput Ctrl(char letter) {
  ui::KeyInput key;
  key.ctrl = true;
  key.letter = letter;
  return key;
}

// Drives the edits of edit.xml through the manager's input calls, the way a window would.
// Notifications are kept as "type name" strings in order, and a plain string stands in for the
// system clipboard.
class EditTest : public testing::Test {
 protected:
  // The members are built in the order they are declared, and each needs the one before: the
  // archive reads bytes_, the manager uses the archive. The controls can be looked up once the
  // root is attached.
  EditTest() : bytes_(testing_support::PackedTestSkin()), archive_(bytes_), manager_(&archive_, "skin/") {
    manager_.SetNotifySink([this](const ui::Notify& n) { notes.push_back(n.type + " " + n.sender->name()); });
    manager_.SetClipboard({[this](const std::string& t) { clipboard = t; },
                           [this](std::function<void(std::string)> done) { done(clipboard); }});
    manager_.AttachRoot(ui::BuildLayout(*archive_.Read("skin/edit.xml"), "edit.xml", &manager_));
    email = static_cast<ui::Edit*>(manager_.FindControl("email"));
    password = static_cast<ui::Edit*>(manager_.FindControl("password"));
  }
  void ClickOn(ui::Control* c) {
    const ui::Point p{c->pos().left + 10, (c->pos().top + c->pos().bottom) / 2};
    manager_.OnButtonDown(p);
    manager_.OnButtonUp(p);
  }

  std::string bytes_;  // the archive reads it in place
  ui::SkinArchive archive_;
  ui::PaintManager manager_;
  // Points into the attached layout; the fixture does not delete it.
  ui::Edit* email;
  ui::Edit* password;
  std::vector<std::string> notes;
  std::string clipboard;
};

TEST_F(EditTest, TypingEditingAndTheSelectionInCyrillic) {
  EXPECT_FALSE(manager_.OnKey(Type("x")));  // nothing has the keyboard yet
  ClickOn(email);
  EXPECT_EQ(manager_.focused(), email);
  EXPECT_EQ(notes.front(), "setfocus email");
  EXPECT_TRUE(manager_.OnKey(Type("Привет")));
  EXPECT_EQ(email->text(), "Привет");
  EXPECT_EQ(email->caret(), 12u);  // bytes: two per letter
  manager_.OnKey(Press(ui::Key::kBackspace));
  EXPECT_EQ(email->text(), "Приве");
  manager_.OnKey(Press(ui::Key::kLeft));
  manager_.OnKey(Press(ui::Key::kLeft));
  // Backspace left 10 bytes and two steps left put the caret at 6, so the selection covers the
  // first three letters. Typing Z then replaces them and leaves "Zве".
  manager_.OnKey(Press(ui::Key::kHome, true));  // select back to the start
  EXPECT_EQ(email->selection(), (std::pair<size_t, size_t>{0, 6}));
  manager_.OnKey(Type("Z"));
  EXPECT_EQ(email->text(), "Zве");
  manager_.OnKey(Press(ui::Key::kEnd));
  manager_.OnKey(Press(ui::Key::kDelete));  // nothing after the caret
  EXPECT_EQ(email->text(), "Zве");

  // Copy, cut and paste through the window's clipboard; a pasted line break
  // does not make a second line.
  manager_.OnKey(Ctrl('a'));
  manager_.OnKey(Ctrl('c'));
  EXPECT_EQ(clipboard, "Zве");
  manager_.OnKey(Ctrl('x'));
  EXPECT_EQ(email->text(), "");
  // Set directly, as if another program had copied it.
  clipboard = "user@\nexample.com";
  manager_.OnKey(Ctrl('v'));
  EXPECT_EQ(email->text(), "user@example.com");

  // At most 20 characters, whole ones.
  manager_.OnKey(Type("ЖЖЖЖЖЖЖЖ"));
  // The address takes 16 characters, so four of the eight letters fit and the rest are dropped.
  // The result is 24 bytes long, which shows that the limit counts characters.
  EXPECT_EQ(email->text(), "user@example.comЖЖЖЖ");

  // Drops the earlier focus and editing notes so that the exact comparison sees just what Return
  // sends.
  notes.clear();
  EXPECT_TRUE(manager_.OnKey(Press(ui::Key::kReturn)));
  EXPECT_EQ(notes, (std::vector<std::string>{"return email"}));
  EXPECT_FALSE(manager_.OnKey(Press(ui::Key::kEscape)));  // left to the window
}

TEST_F(EditTest, APasswordShowsBulletsAndNeverReachesTheClipboard) {
  ClickOn(password);
  manager_.OnKey(Type("пароль1"));
  EXPECT_EQ(password->text(), "пароль1");
  // One bullet per character: six letters and a digit give seven, although the text is 13 bytes.
  EXPECT_EQ(password->DisplayedText(), "•••••••");
  manager_.OnKey(Ctrl('a'));
  manager_.OnKey(Ctrl('c'));
  manager_.OnKey(Ctrl('x'));
  EXPECT_EQ(clipboard, "");
  // Cut must leave the text in place too; otherwise the password would be lost without having been
  // copied.
  EXPECT_EQ(password->text(), "пароль1");
  ClickOn(email);  // the focus moves
  EXPECT_EQ(manager_.focused(), email);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "killfocus password"), notes.end());
}

}  // namespace
