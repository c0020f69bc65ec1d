// TEMPORARY STUB
'use strict';
window.qormmlSee = { build(data, { mml, voteUnit }) { const element = document.createElement('div'); element.textContent = `unit ${data.unit} vote ${voteUnit}`; return { element, setCursor() {}, select() {}, layout: [] }; } };
