// The interface language is set once per process, so this program keeps to German.
#include "tray/desktop/tray_handler.hpp"

#include "tray/i18n/language.hpp"
#include "tray/platform/headless_tray.hpp"

#include <gtest/gtest.h>

namespace vellumar::tray::desktop {
namespace {

TEST(TrayHandlerGerman, MenuAndStatusTextsAreShownTranslated) {
  // Comes before the menu is built or shown, so the texts are looked up in German at whichever of
  // the two steps that happens.
  ASSERT_TRUE(i18n::set_language(i18n::Language::german));
  auto shared = std::make_shared<DesktopShared>();
  TrayHandlerState state(
      build_tray_menu().value(), false,
      TrayServices{.launch_url = "http://127.0.0.1:1/#token=0", .paths = {}, .shared = shared});
  platform::LoopControl control;
  // Nothing has been published to the shared state, so the starting event shows the record the
  // tray begins with, which is offline.
  tray_event_handler(state, {.kind = platform::TrayEvent::Kind::started}, control);

  const auto tray = platform::headless::shown_tray();
  ASSERT_TRUE(tray);
  std::vector<std::string> texts;
  for (const auto& entry : tray->menu) {
    // Separators carry no text to translate; without them four entries remain, in menu order.
    if (!entry.separator) texts.push_back(entry.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Dienst offline", "Statusseite öffnen",
                                             "Dienst starten", "Tray beenden"}));
  EXPECT_EQ(tray->tooltip, "Vellumar - Dienst offline");
}

}  // namespace
}  // namespace vellumar::tray::desktop
