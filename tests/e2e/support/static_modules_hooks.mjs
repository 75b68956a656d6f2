// The module hooks of static_modules.mjs: a .js file under app/static/js is an ES module.

const STATIC_SCRIPTS = new URL("../../../app/static/js/", import.meta.url).href;

export async function load(url, context, nextLoad) {
  if (url.startsWith(STATIC_SCRIPTS) && url.endsWith(".js")) return nextLoad(url, { ...context, format: "module" });
  return nextLoad(url, context);
}
