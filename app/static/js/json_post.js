// Form posts from the page scripts to the routes that answer JSON callers, and the short notice that tells
// the user how a post went. The routes answer {ok: true, ...} or {ok: false, message} (some failures carry
// the text as error.message); a network failure or an answer that is not JSON counts as a refusal with the
// caller's own text.

const GENERIC_FAILURE = "A kérés nem sikerült. Kérjük, próbálja újra.";
const NOTICE_MS = 2500;
const ERROR_NOTICE_MS = 6000;

// Posts `fields` (an object or URLSearchParams) form-encoded to `url`. Resolves with the answer when it
// says ok; otherwise rejects with an Error whose message is the route's text, else `failure`.
export async function postForm(url, fields, failure = GENERIC_FAILURE) {
  let response;
  try {
    response = await fetch(url, {
      method: "POST",
      headers: {
        Accept: "application/json",
        "X-Requested-With": "XMLHttpRequest",
        "Content-Type": "application/x-www-form-urlencoded;charset=UTF-8",
      },
      body: new URLSearchParams(fields).toString(),
      credentials: "same-origin",
    });
  } catch {
    throw new Error(failure);
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok || !body || body.ok !== true) {
    throw new Error((body && (body.message || (body.error && body.error.message))) || failure);
  }
  return body;
}

let noticeTimer = null;

// The page's live notice: the element marked data-live-toast, made on first use when the page has none.
function noticeBox() {
  let box = document.querySelector("[data-live-toast]");
  if (!box) {
    box = document.createElement("div");
    box.className = "live-toast";
    box.setAttribute("role", "status");
    box.setAttribute("aria-live", "polite");
    box.dataset.liveToast = "";
    box.hidden = true;
    document.body.append(box);
  }
  return box;
}

// Shows `message` in the corner for a moment; a failure stays longer and is coloured as one.
export function showNotice(message, isError = false) {
  const box = noticeBox();
  box.textContent = message;
  box.classList.toggle("is-error", Boolean(isError));
  box.setAttribute("role", isError ? "alert" : "status");
  box.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    box.hidden = true;
  }, isError ? ERROR_NOTICE_MS : NOTICE_MS);
}
