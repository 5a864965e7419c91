// InstUI's published modules import a few core-js polyfills (Array.prototype.includes,
// Map getOrInsert) without depending on core-js. Every browser that runs this
// app has Array.prototype.includes, and the getOrInsert methods are imported
// but never called, so those imports resolve to this empty module.
export {}
