/*
 * Applies changes to a player view twice: first to inner_, then, if the running helper still holds
 * the view, as a message to that helper. A view takes the helper's generation when it is built, so
 * one left over from an earlier run sends nothing. Position goes out through place() and
 * visibility through look(), both of which read the state back after the inner call. Code that
 * knows only a wire id finds the view through a map kept here.
 */
#include "engine_view.h"

#include <unistd.h>

#include <climits>
#include <map>
#include <vector>

#include "desktop/view.h"
#include "engine_connection.h"
#include "engine_windows.h"
#include "player_linux.h"
#include "x11_window_linux.h"

namespace engine_proxy {
namespace {

namespace wire = engine_protocol;

// Plain pointers that own nothing: the constructor enters a view and the destructor takes it out.
std::map<uint32_t, EngineView*> engineViews;

}  // namespace

// 4294967297 gives 0, where a bare cast would give 1 and name some other view.
uint32_t wireId(uint64_t id) { return id <= UINT32_MAX ? static_cast<uint32_t>(id) : 0; }

// The id is read from the member model_, since the parameter has been moved from by then; this
// relies on model_ being declared before id_.
EngineView::EngineView(std::shared_ptr<player_platform::PlayerView> inner, std::shared_ptr<desktop::WebView> model)
    : inner_(std::move(inner)), model_(std::move(model)), id_(wireId(model_->id())) {
  // Set only here: a view built while no helper runs keeps 0 and is not served by a helper started
  // later.
  generation_ = generation();
  engineViews[id_] = this;
}

EngineView::~EngineView() {
  // Asks served(), not alive(), so that a view whose page has died is still removed from the
  // helper.
  if (served()) send(wire::DestroyView{.view = id_});
  auto found = engineViews.find(id_);
  // A later view with the same wire id may have taken the entry over; that one must stay.
  if (found != engineViews.end() && found->second == this) engineViews.erase(found);
}

// A view whose application window is gone was let go by the helper too.
bool EngineView::served() const { return generation() != 0 && generation() == generation_ && !hostGone_; }

bool EngineView::alive() const { return served() && !terminated_; }

void EngineView::setVeiled(bool veiled) {
  inner_->setVeiled(veiled);
  look();
}

void EngineView::setAlphaValue(double alpha) {
  inner_->setAlphaValue(alpha);
  look();
}

void EngineView::setHidden(bool hidden) {
  inner_->setHidden(hidden);
  look();
}

void EngineView::setFrame(const player_platform::Rect& frame) {
  inner_->setFrame(frame);
  place();
}

// The window's id and scale are stored before place() runs, because place() chooses between
// embedding and ordinary placing by appWindow_.
void EngineView::placeAbove(const player_platform::HostView& host) {
  inner_->placeAbove(host);
  if (const auto* window = dynamic_cast<const x11_window::Host*>(&host)) {
    appWindow_ = window->window().xid;
    appScale_ = window->window().scale;
  }
  place();
}

void EngineView::removeFromSuperview() {
  inner_->removeFromSuperview();
  // Leaving an application's window takes a message of its own, an EmbedView that names no window;
  // place() would send a PlaceView instead.
  if (appWindow_ != 0) {
    appWindow_ = 0;
    if (served()) send(wire::EmbedView{.view = id_});
    return;
  }
  place();
}

// terminated_ is never cleared, so a load made after the page has ended reaches inner_ alone.
void EngineView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  inner_->loadHTMLString(html, baseURL);
  if (alive()) send(wire::Load{.view = id_, .html = html, .baseURL = baseURL});
}

void EngineView::stopLoading() {
  inner_->stopLoading();
  if (alive()) send(wire::Stop{.view = id_});
}

void EngineView::setDelegates(bool player) {
  inner_->setDelegates(player);
  if (alive()) send(wire::Delegates{.view = id_, .on = player});
}

void EngineView::removeScriptMessageHandler(const std::string& name, const player_platform::ContentWorld& world) {
  inner_->removeScriptMessageHandler(name, world);
  if (!alive()) return;
  for (const auto& handler : model_->configuration().userContentController->handlers()) {
    if (handler.name == name) return;  // the model kept it: so does the engine
  }
  send(wire::RemoveHandler{.view = id_, .world = worldName_, .name = name});
}

void EngineView::setAllMediaPlaybackSuspended(bool suspended) {
  inner_->setAllMediaPlaybackSuspended(suspended);
  if (alive()) send(wire::Suspend{.view = id_, .suspended = suspended});
}

void EngineView::evaluateJavaScript(const std::string& source, const player_platform::ContentWorld& world) {
  inner_->evaluateJavaScript(source, world);
  if (!alive()) return;
  // The world's name comes from the model's latest evaluation record, so the inner call has to
  // come first. No reply is registered for this script.
  const auto& evaluated = model_->evaluated();
  std::optional<std::string> name = evaluated.empty() ? std::nullopt : evaluated.back().world;
  send(wire::Evaluate{.view = id_, .request = 0, .world = name, .source = source});
}

std::optional<std::string> EngineView::refusesScript(const std::string& source,
                                                     const player_platform::ContentWorld& world) const {
  if (!alive()) return std::nullopt;  // nothing is sent
  // Measured as the empty request plus the script's own bytes, never copied for it.
  const wire::Evaluate empty{.view = id_, .world = world.world ? world.world->name() : std::nullopt};
  // A body of exactly maxFrame bytes still passes.
  if (wire::bodyLength(empty) + source.size() > wire::maxFrame) return tooLarge("The cover's script");
  return std::nullopt;
}

// Hiding is sent as opacity 0 with clicks passing through, while the model keeps its alpha: at
// alpha 0.5 a hidden view sends 0.0, and 0.5 again once shown.
void EngineView::look() {
  if (!served()) return;
  const bool hidden = model_->isHidden();
  const double opacity = hidden ? 0.0 : model_->alphaValue();
  send(wire::LookView{.view = id_, .opacity = opacity, .passThrough = hidden || inner_->veiled()});
}

void EngineView::place() {
  if (!served()) return;
  if (appWindow_ != 0) {
    // The model view is in no window: its frame is the one laid out, in
    // the application's window's top-left space already. The helper checks
    // the window's owner again as it lays the view in.
    const desktop::Rect frame = model_->frame();
    send(wire::EmbedView{.view = id_,
                         .xid = appWindow_,
                         .owner = static_cast<uint32_t>(getpid()),
                         .scale = appScale_,
                         .x = frame.x,
                         .y = frame.y,
                         .width = frame.width,
                         .height = frame.height});
    return;
  }
  auto window = model_->window();
  // The order matters: a view outside any window or superview must not cause a real window to be
  // opened. realWindow may start a helper, which changes the generation, so served() is asked
  // again after it.
  if (!window || !model_->superview() || !realWindow(window) || !served()) {
    if (served()) send(wire::PlaceView{.view = id_});
    return;
  }
  const desktop::Rect base = model_->convertRect(model_->bounds(), nullptr);
  const double height = window->contentView()->frame().height;
  // The model measures y from the bottom and the helper from the top: in a content view 600 high,
  // a view at y 100 and 200 high goes out with y = 600 - (100 + 200) = 300.
  send(wire::PlaceView{.view = id_,
                       .window = wireId(window->id()),
                       .x = base.x,
                       .y = height - (base.y + base.height),
                       .width = base.width,
                       .height = base.height});
}

void EngineView::hostGone() {
  hostGone_ = true;
  appWindow_ = 0;
  // The record says the page no longer runs, as it does not; but the page
  // did not end on its own, so the player hears nothing of it.
  const bool delegates = model_->navigationDelegate() != nullptr;
  // Delegates are off only while the model records the end, then return to what they were. Calling
  // inner_ directly keeps this out of the channel.
  inner_->setDelegates(false);
  model_->terminateContentProcess();
  inner_->setDelegates(delegates);
}

void EngineView::endContent() {
  if (alive()) send(wire::Terminate{.view = id_});
}

// The flag is set before the model is told, since that may call back into the player; a second end
// then does nothing.
void EngineView::ended() {
  if (terminated_) return;
  terminated_ = true;
  model_->terminateContentProcess();
}

EngineView* viewNamed(uint32_t id) {
  auto found = engineViews.find(id);
  return found == engineViews.end() ? nullptr : found->second;
}

// The ids are copied first because an ended view may erase entries from the map during the loop;
// each is looked up again, and one that has gone is skipped.
void endEveryView() {
  std::vector<uint32_t> served;
  for (const auto& [id, view] : engineViews) served.push_back(id);
  for (uint32_t id : served) {
    // Each may close a player, and with it other views.
    if (EngineView* view = viewNamed(id)) view->ended();
  }
}

}  // namespace engine_proxy
