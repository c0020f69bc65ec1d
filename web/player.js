// TEMPORARY STUB
'use strict';
(function () {
  let context = null;
  window.qormmlPlayer = {
    get context() { return context; },
    score(midi, { tracks = 'first' } = {}) { return { notes: [{ track: 0, start: 0, end: 0.05, key: 60, velocity: 100, tone: 3 }], length: midi.length / 1000 + (tracks === 'all' ? 1 : 0) }; },
    voice(tone) { return { name: ['sine', 'triangle', 'square', 'sawtooth'][tone % 4] }; },
    play(score) {
      context = context || new AudioContext();
      context.resume();
      const t0 = context.currentTime;
      const osc = context.createOscillator(); osc.connect(context.destination); osc.start(); let stopped = false;
      return { position: () => (stopped || context.currentTime - t0 > score.length ? null : context.currentTime - t0), stop() { stopped = true; osc.stop(); } };
    },
    async render(score, rate = 48000) { return { sampleRate: rate, channels: [new Float32Array(Math.round(score.length * rate))] }; },
    wav(r) { const n = r.channels[0].length; const b = new Uint8Array(44 + 2 * n); const v = new DataView(b.buffer);
      b.set([82,73,70,70],0); v.setUint32(4,36+2*n,true); b.set([87,65,86,69,102,109,116,32],8); v.setUint32(16,16,true); v.setUint16(20,1,true); v.setUint16(22,1,true); v.setUint32(24,r.sampleRate,true); v.setUint32(28,r.sampleRate*2,true); v.setUint16(32,2,true); v.setUint16(34,16,true); b.set([100,97,116,97],36); v.setUint32(40,2*n,true); return b; },
  };
  window.qormml.render = async (bytes, name, timing, options) => window.qormmlPlayer.render(window.qormmlPlayer.score(window.qormml.midi(bytes, name, timing, options), options));
})();
