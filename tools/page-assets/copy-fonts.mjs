// Copies the pinned Latin-subset font files and their licence texts from node_modules into
// web/, under the names the style sheet uses. The copies are committed, so building the
// launcher never needs npm; run this only after changing a version in package.json.
import { copyFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "..", "web");

const fonts = [
    { name: "chakra-petch", file: "chakra-petch-latin-700-italic.woff2" },
    { name: "space-grotesk", file: "space-grotesk-latin-500-normal.woff2" },
    { name: "ibm-plex-mono", file: "ibm-plex-mono-latin-500-normal.woff2" },
];

for (const font of fonts) {
    const pkg = join(here, "node_modules", "@fontsource", font.name);
    copyFileSync(join(pkg, "files", font.file), join(web, `${font.name}.woff2`));
    copyFileSync(join(pkg, "LICENSE"), join(web, `${font.name}-LICENSE.txt`));
    console.log(`${font.name}: ${font.file}`);
}
