// The settings page's capture, recording, transcription, appearance, storage, privacy and updates
// sections in the real application (GTK, WebKit, under the test desktop): a change made on the
// page reaches settings.json, a typed speech-server key reaches the credential store and never the
// file, and the storage rows come from the real folders.
#include <gtest/gtest.h>

#include "../support/app_fixture.h"
#include "../support/shipped_pages.h"
#include "framework/assets.h"
#include "util/atomic_file.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Finds controls as assistive technology names them, and types as a user does (React hears the
// input event, not a value set by script).
const char* kHelpers = R"JS(
window.__t = {
  sec: (id) => document.getElementById(id),
  named(id, name, prefix) {
    const root = this.sec(id);
    if (!root) return null;
    return [...root.querySelectorAll('button,[role=button],[role=switch],[role=option]')].find((e) => {
      const text = (e.getAttribute('aria-label') || e.textContent || '').trim();
      return prefix ? text.startsWith(name) : text === name;
    }) || null;
  },
  click(id, name, prefix) {
    const e = this.named(id, name, prefix);
    if (!e || e.disabled) return false;
    e.click();
    return true;
  },
  text(id, name) {
    const e = this.named(id, name, false);
    return e ? e.textContent.trim() : null;
  },
  type(id, name, value) {
    const input = this.sec(id) && this.sec(id).querySelector('input[aria-label="' + name + '"]');
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  },
};
true
)JS";

std::string js(const std::string& s) { return Json(s).dump(); }

class SettingsSections : public ::testing::Test {
 protected:
  void SetUp() override {
    vt_test::AppOptions options = vt_test::shipped_pages();
    options.settings = Json{
        {"onboardingSeen", true},
        {"autoUpdate", false},
        {"theme", "dark"},
        // An own model folder: no model download is missing, so no first-run dialog covers the page.
        {"transcriptionEngine", "local"},
        {"localSttCustomDir", "/opt/models/own"},
        {"videoQuality", "medium"},
        {"videoMaxHeight", 1080},
        // What the former medium preset wrote.
        {"audioBitrateKbps", 160},
    };
    options.before_build = [](const fs::path& root) {
      // Something for the logs row to hold, so that it offers clearing.
      fs::path meta = vt_test::data_dir_in(root) / "recordings-meta";
      fs::create_directories(meta);
      ASSERT_TRUE(write_file_atomic(meta / "segment.log", std::string(4096, 'x')).ok());
    };
    app_ = std::make_unique<vt_test::GtkApp>(options);
    ASSERT_TRUE(app_->wait_ready("main"));
    ASSERT_TRUE(app_->wait_js("main", "document.querySelector('[data-ready=true]')")) << page_text() << app_->log_text();
    ASSERT_TRUE(app_->eval("main", kHelpers).ok());
    ASSERT_TRUE(app_->wait_js(
        "main", "(() => { const b = [...document.querySelectorAll('nav button')].find((e) => e.textContent.trim() === "
                "'Настройки'); if (b) b.click(); return !!b; })()"));
    ASSERT_TRUE(app_->wait_js("main", "document.getElementById('s-updates')"));
  }

  std::string page_text() {
    auto v = app_->eval("main", "document.body.innerText.slice(0, 800)");
    return v ? v->dump() : v.error();
  }
  Json settings_file() {
    auto text = read_file(app_->data_dir() / "settings.json");
    if (!text) return Json::object();
    auto parsed = Json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? Json::object() : parsed;
  }
  std::string settings_text() {
    auto text = read_file(app_->data_dir() / "settings.json");
    return text ? *text : "";
  }
  ::testing::AssertionResult stored(const std::string& key, const Json& value) {
    if (app_->wait_until([&] {
          Json s = settings_file();
          return s.contains(key) && s[key] == value;
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << key << " is not " << value.dump() << " in " << settings_text();
  }
  bool click(const std::string& section, const std::string& name, bool prefix = false) {
    return app_->wait_js("main", "__t.click(" + js(section) + ", " + js(name) + ", " + (prefix ? "true" : "false") + ")");
  }
  bool type(const std::string& section, const std::string& name, const std::string& value) {
    return app_->wait_js("main", "__t.type(" + js(section) + ", " + js(name) + ", " + js(value) + ")");
  }
  // Opens a select by its field's name and picks the option that begins with `option`.
  bool choose(const std::string& section, const std::string& field, const std::string& option) {
    return click(section, field) && click(section, option, true);
  }
  std::string text(const std::string& section, const std::string& name) {
    auto v = app_->eval("main", "__t.text(" + js(section) + ", " + js(name) + ")");
    return v && v->is_string() ? v->get<std::string>() : "";
  }
  bool advanced(const std::string& section) { return click(section, "Расширенные настройки"); }

  std::unique_ptr<vt_test::GtkApp> app_;
};

TEST_F(SettingsSections, AppearanceWritesTheAccentAndRepaintsThePage) {
  ASSERT_TRUE(click("s-appearance", "Цвет #3b82f6"));
  EXPECT_TRUE(stored("accentColor", "#3b82f6"));
  EXPECT_TRUE(app_->wait_js("main", "getComputedStyle(document.documentElement).getPropertyValue('--primary').trim() === '#3b82f6'"));
  ASSERT_TRUE(choose("s-appearance", "Тема", "Светлая"));
  EXPECT_TRUE(stored("theme", "light"));
  EXPECT_TRUE(app_->wait_js("main", "document.documentElement.getAttribute('data-theme') === 'light'"));
}

TEST_F(SettingsSections, AudioListsTheRecordingsOwnMicrophones) {
  ASSERT_TRUE(choose("s-audio", "Источник звука", "Только микрофон"));
  EXPECT_TRUE(stored("audioSource", "mic"));
  ASSERT_TRUE(click("s-audio", "Мгновенный захват"));
  EXPECT_TRUE(stored("recordingMode", "instant"));

  // The choice is among the sources the native recording opens, so the stored id is one it knows.
  Json mics = app_->await_js("main", "window.__VANTOREL_IPC__.invoke('native_recording_microphones')");
  ASSERT_TRUE(mics.contains("ok") && mics["ok"].is_array() && !mics["ok"].empty()) << mics.dump();
  const Json& first = mics["ok"][0];
  std::string label = first["name"].get<std::string>();
  if (label.empty()) label = "Микрофон " + first["id"].get<std::string>().substr(0, 6);
  ASSERT_TRUE(click("s-audio", "Микрофон"));
  ASSERT_TRUE(click("s-audio", label));
  EXPECT_TRUE(stored("micDeviceId", first["id"]));
}

TEST_F(SettingsSections, RecordingPresetRewritesTheOlderBitRate) {
  ASSERT_TRUE(advanced("s-recording"));
  ASSERT_TRUE(app_->wait_js("main", "__t.text('s-recording', 'Битрейт аудио') === '160 kbps'")) << text("s-recording", "Битрейт аудио");
  ASSERT_TRUE(choose("s-recording", "Пресет качества", "Эконом"));
  EXPECT_TRUE(stored("videoQuality", "economy"));
  EXPECT_TRUE(stored("videoFrameRate", 30));
  EXPECT_TRUE(stored("videoMaxHeight", 480));
  EXPECT_TRUE(stored("audioBitrateKbps", 128));
  ASSERT_TRUE(choose("s-recording", "Пресет качества", "Высокое"));
  EXPECT_TRUE(stored("audioBitrateKbps", 192));
  ASSERT_TRUE(type("s-recording", "Папка для записей", "/media/disk/записи"));
  EXPECT_TRUE(stored("recordingsDir", "/media/disk/записи"));
}

TEST_F(SettingsSections, TheSpeechServerKeyGoesToTheCredentialStoreNotTheFile) {
  ASSERT_TRUE(click("s-transcription", "Облако (Zenro / сервер)", true));
  EXPECT_TRUE(stored("transcriptionEngine", "stt"));
  ASSERT_TRUE(type("s-transcription", "Свой STT-сервер (опционально)", " http://127.0.0.1:8000/v1 "));
  EXPECT_TRUE(stored("sttBaseUrl", "http://127.0.0.1:8000/v1"));
  ASSERT_TRUE(type("s-transcription", "API-ключ STT-сервера", " sk-stt-local-7 "));

  const fs::path secrets = app_->root() / "private" / "secrets.json";
  EXPECT_TRUE(app_->wait_until([&] {
    auto text = read_file(secrets);
    if (!text) return false;
    auto j = Json::parse(*text, nullptr, false);
    return !j.is_discarded() && j.value("sttApiKey", "") == "sk-stt-local-7";
  })) << "the key never reached " << secrets;
  // A later write of another key saves the whole file again; the key stays out of it.
  ASSERT_TRUE(type("s-transcription", "STT-модель", "whisper-large"));
  EXPECT_TRUE(stored("sttModel", "whisper-large"));
  EXPECT_EQ(settings_text().find("sk-stt-local-7"), std::string::npos) << settings_text();
  // The settings store reads it back from the credential store.
  Json back;
  app_->on_main([&] { back = app_->app().stores().open("settings.json")->get("sttApiKey").value_or(Json()); });
  EXPECT_EQ(back, Json("sk-stt-local-7"));
}

TEST_F(SettingsSections, StorageShowsTheRealFoldersAndClearsTheRecordingLogs) {
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('#s-storage [role=progressbar]')"));
  for (const char* label : {"Видео", "Транскрипты", "История сессий", "Модели", "Логи записи"})
    EXPECT_TRUE(app_->wait_js("main", std::string("document.getElementById('s-storage').textContent.includes('") + label + "')"))
        << label;
  const fs::path log = app_->data_dir() / "recordings-meta" / "segment.log";
  ASSERT_TRUE(fs::exists(log));
  ASSERT_TRUE(click("s-storage", "Очистить", true));
  EXPECT_TRUE(app_->wait_until([&] { return !fs::exists(log); }));
  // The usage is read again: the emptied logs row no longer offers clearing.
  EXPECT_TRUE(app_->wait_js("main", "!__t.named('s-storage', 'Очистить', true)"));
}

TEST_F(SettingsSections, PrivacyAndUpdatesSwitchesReachTheFile) {
  ASSERT_TRUE(click("s-privacy", "Скрывать приложение от записи экрана"));
  EXPECT_TRUE(stored("contentProtection", false));
  ASSERT_TRUE(click("s-updates", "Автоматически проверять обновления"));
  EXPECT_TRUE(stored("autoUpdate", true));
  EXPECT_TRUE(app_->wait_js("main", "document.getElementById('s-updates').textContent.includes('Текущая версия: 2.6.1')"));
}

}  // namespace
}  // namespace vantorel
