// Drag and drop with pointer events (mouse, pen and touch alike, in chromium and WebKitGTK), not the HTML5
// drag API, whose drop targets and images differ between the two. A press that moves a few pixels starts
// a drag: a copy of the element follows the pointer, the element under the pointer that matches
// `targetSelector` is the target, and releasing drops there. Escape, a cancelled pointer or losing the
// window cancels. A press that does not move stays a click; the click that ends a drag is swallowed.
//
//   enableDrag(root, { sourceSelector, targetSelector, onStart, onOver, onDrop, onCancel })
//     onStart(source, event) -> a drag object, or null to refuse the drag
//     onOver(drag, target or null)   whenever the target under the pointer changes
//     onDrop(drag, target or null)   on release
//     onCancel(drag)                 on Escape or a cancelled pointer
// Returns a function that removes the listeners.

const START_DISTANCE = 5;
const EDGE = 48; // pixels from the window's edge where dragging scrolls
const EDGE_SPEED = 14;

// An engine without the `translate` property places the copy by left/top instead.
const TRANSLATE = typeof CSS !== "undefined" && CSS.supports && CSS.supports("translate", "1px 1px");

function placeGhost(ghost, x, y) {
  if (TRANSLATE) ghost.style.translate = `${x}px ${y}px`;
  else Object.assign(ghost.style, { left: `${x}px`, top: `${y}px` });
}

export function enableDrag(root, { sourceSelector, targetSelector, onStart, onOver, onDrop, onCancel }) {
  let pressed = null; // {source, pointerId, x, y}
  let active = null; // {drag, ghost, target, offsetX, offsetY, x, y, scrollTimer}

  function targetAt(x, y) {
    const element = document.elementFromPoint(x, y);
    return element ? element.closest(targetSelector) : null;
  }

  function makeGhost(source, event) {
    const box = source.getBoundingClientRect();
    const ghost = source.cloneNode(true);
    ghost.removeAttribute("id");
    ghost.hidden = false;
    ghost.classList.add("tt-drag-ghost");
    ghost.setAttribute("aria-hidden", "true");
    Object.assign(ghost.style, {
      position: "fixed",
      left: "0",
      top: "0",
      width: `${box.width}px`,
      pointerEvents: "none",
      zIndex: "1000",
      margin: "0",
    });
    placeGhost(ghost, box.left, box.top);
    document.body.append(ghost);
    return { ghost, offsetX: event.clientX - box.left, offsetY: event.clientY - box.top };
  }

  // The copy moves by `translate`, which needs no layout, so the target lookup right after it does not force
  // one at every pointer move.
  function moveGhost(x, y) {
    active.x = x;
    active.y = y;
    placeGhost(active.ghost, x - active.offsetX, y - active.offsetY);
    const target = targetAt(x, y);
    if (target !== active.target) {
      active.target = target;
      onOver && onOver(active.drag, target);
    }
  }

  // Near the top or bottom edge the window scrolls while the pointer rests there.
  function scrollTick() {
    if (!active) return;
    const { y } = active;
    let step = 0;
    if (y < EDGE) step = -EDGE_SPEED;
    else if (y > window.innerHeight - EDGE) step = EDGE_SPEED;
    if (step !== 0) {
      window.scrollBy(0, step);
      moveGhost(active.x, active.y);
    }
    active.scrollTimer = window.requestAnimationFrame(scrollTick);
  }

  function finish() {
    if (active) {
      window.cancelAnimationFrame(active.scrollTimer);
      active.ghost.remove();
      active.source.classList.remove("is-drag-source");
      document.documentElement.classList.remove("tt-is-dragging");
    }
    active = null;
    pressed = null;
    document.removeEventListener("pointermove", onMove, true);
    document.removeEventListener("pointerup", onUp, true);
    document.removeEventListener("pointercancel", onPointerCancel, true);
    document.removeEventListener("keydown", onKey, true);
    window.removeEventListener("blur", onBlur);
  }

  function cancel() {
    const drag = active && active.drag;
    const stillPressed = Boolean(pressed);
    finish();
    // The release that follows an Escape must not count as a click on what lies under the pointer.
    if (drag && stillPressed) {
      document.addEventListener("pointerup", swallowNextClick, { capture: true, once: true });
    }
    if (drag && onCancel) onCancel(drag);
  }

  function swallowNextClick() {
    const swallow = (event) => {
      event.stopPropagation();
      event.preventDefault();
    };
    document.addEventListener("click", swallow, { capture: true, once: true });
    // A drop that is not followed by a click (released outside the element) must not eat a later one.
    setTimeout(() => document.removeEventListener("click", swallow, { capture: true }), 0);
  }

  function onMove(event) {
    if (!pressed || event.pointerId !== pressed.pointerId) return;
    if (!active) {
      if (Math.hypot(event.clientX - pressed.x, event.clientY - pressed.y) < START_DISTANCE) return;
      const drag = onStart(pressed.source, event);
      if (!drag) {
        finish();
        return;
      }
      active = { drag, source: pressed.source, target: null, ...makeGhost(pressed.source, event) };
      pressed.source.classList.add("is-drag-source");
      document.documentElement.classList.add("tt-is-dragging");
      active.scrollTimer = window.requestAnimationFrame(scrollTick);
    }
    event.preventDefault();
    moveGhost(event.clientX, event.clientY);
  }

  function onUp(event) {
    if (!pressed || event.pointerId !== pressed.pointerId) return;
    if (!active) {
      finish();
      return;
    }
    const drag = active.drag;
    const target = targetAt(event.clientX, event.clientY);
    finish();
    swallowNextClick();
    onDrop(drag, target);
  }

  function onPointerCancel(event) {
    if (pressed && event.pointerId === pressed.pointerId) cancel();
  }

  function onKey(event) {
    if (event.key === "Escape" && active) {
      event.preventDefault();
      event.stopPropagation();
      cancel();
    }
  }

  function onBlur() {
    cancel();
  }

  function onDown(event) {
    if (event.button !== 0 || pressed || event.isPrimary === false) return;
    const source = event.target.closest(sourceSelector);
    if (!source || !root.contains(source)) return;
    if (event.target.closest("button, a, input, select, textarea, [data-no-drag]")) return;
    pressed = { source, pointerId: event.pointerId, x: event.clientX, y: event.clientY };
    document.addEventListener("pointermove", onMove, true);
    document.addEventListener("pointerup", onUp, true);
    document.addEventListener("pointercancel", onPointerCancel, true);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
  }

  // Cards may carry draggable="true" for pages without this script; the browser's own drag would fight ours.
  function onNativeDrag(event) {
    if (event.target.closest && event.target.closest(sourceSelector)) event.preventDefault();
  }

  root.addEventListener("pointerdown", onDown);
  root.addEventListener("dragstart", onNativeDrag);
  return () => {
    finish();
    root.removeEventListener("pointerdown", onDown);
    root.removeEventListener("dragstart", onNativeDrag);
  };
}
