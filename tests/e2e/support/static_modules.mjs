// Loads the program's page scripts (app/static/js) as the ES modules they are when a test imports them.
// They sit under no package.json that says so, and node before 20.19 (Debian 12's is 18) takes such a .js
// file for CommonJS and refuses its named exports; later nodes tell by the syntax. run.mjs hands this file
// to every test process with --import.

import { register } from "node:module";

register("./static_modules_hooks.mjs", import.meta.url);
