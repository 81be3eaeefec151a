// The view mirror: the engine's web view over the desktop model's, which
// stays the view tree's record (ids, frames, windows). Each change the
// player makes to the model view is made to it and mirrored into the
// helper's view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desktop/webview.h"
#include "player_platform.h"

namespace engine_proxy {

// The 32-bit id the channel names a model view or window by; 0 when the id
// does not fit.
uint32_t wireId(uint64_t id);

class EngineView final : public player_platform::PlayerView {
 public:
  EngineView(std::shared_ptr<player_platform::PlayerView> inner, std::shared_ptr<desktop::WebView> model);
  ~EngineView() override;

  uint32_t id() const { return id_; }
  const std::shared_ptr<desktop::WebView>& model() const { return model_; }
  // Whether the running helper holds this view: its place, its look and its
  // end are mirrored for as long as it does, the content process dead or
  // not, so that a dead page leaves the screen and the helper.
  bool served() const;
  // Whether its page runs too: what only a live page can do is asked then.
  bool alive() const;

  bool veiled() const override { return inner_->veiled(); }
  void setVeiled(bool veiled) override;
  void setAlphaValue(double alpha) override;
  void setHidden(bool hidden) override;
  // The engine's view never paints a background of its own.
  void setDrawsBackground(bool draws) override { inner_->setDrawsBackground(draws); }
  void setFrame(const player_platform::Rect& frame) override;
  void placeAbove(const player_platform::HostView& host) override;
  void removeFromSuperview() override;
  void loadHTMLString(const std::string& html, const std::string& baseURL) override;
  void stopLoading() override;
  void setDelegates(bool player) override;
  void removeScriptMessageHandler(const std::string& name, const player_platform::ContentWorld& world) override;
  void setAllMediaPlaybackSuspended(bool suspended) override;
  void evaluateJavaScript(const std::string& source, const player_platform::ContentWorld& world) override;
  std::optional<std::string> refusesScript(const std::string& source,
                                           const player_platform::ContentWorld& world) const override;
  // The helper ends the page's process; its end comes back as a crash's.
  void endContent() override;

  void setWorldName(std::string name) { worldName_ = std::move(name); }

  // The content process ended, or the helper did.
  void ended();
  // The application's window the view was in is gone, and the helper has
  // let the view go with it: the player stays, silent, until it is closed.
  void hostGone();

 private:
  // Where the model view is, in its window's top-left space, for the
  // engine's view.
  void place();
  void look();

  std::shared_ptr<player_platform::PlayerView> inner_;
  std::shared_ptr<desktop::WebView> model_;
  uint32_t id_;
  uint32_t generation_ = 0;
  bool terminated_ = false;
  bool hostGone_ = false;
  // In an application's own X11 window (0: not, or no longer): its id, and
  // the device pixels to one of its device-independent pixels.
  uint32_t appWindow_ = 0;
  double appScale_ = 1;
  std::string worldName_;
};

// The engine's view with this wire id, or none.
EngineView* viewNamed(uint32_t id);

// The helper ended: every view it served is terminated.
void endEveryView();

}  // namespace engine_proxy
