// The page's files as the launcher carries them: exactly the ten assets, in the formats the
// document and the style sheet expect.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { webFolder } from "./support.mjs";

const fonts = ["chakra-petch", "space-grotesk", "ibm-plex-mono"];

describe("page assets", () => {
    it("holds exactly the ten page files", () => {
        assert.deepEqual(readdirSync(webFolder).sort(), [
            "app.js", "index.html", "quellbrand.png", "style.css",
            ...fonts.flatMap((font) => [`${font}-LICENSE.txt`, `${font}.woff2`]),
        ].sort());
    });

    it("carries a 1254 x 1254 RGBA emblem, WOFF2 fonts and their OFL texts", () => {
        const png = readFileSync(join(webFolder, "quellbrand.png"));
        assert.equal(png.subarray(0, 8).toString("hex"), "89504e470d0a1a0a");
        assert.equal(png.subarray(12, 16).toString("latin1"), "IHDR");
        assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [1254, 1254, 8, 6]);
        for (const font of fonts) {
            assert.equal(readFileSync(join(webFolder, `${font}.woff2`)).subarray(0, 4).toString("latin1"), "wOF2", font);
            assert.match(readFileSync(join(webFolder, `${font}-LICENSE.txt`), "utf8"), /SIL OPEN FONT LICENSE Version 1\.1/, font);
        }
    });
});
