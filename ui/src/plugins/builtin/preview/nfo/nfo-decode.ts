// NFO bytes as text: UTF-8 when the bytes are valid UTF-8 (plain ASCII too), else IBM code page 437
// with the control bytes drawn as the code page's graphic characters.
const LOW = '\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼';
const HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0';

export interface NfoText {
  text: string;
  encoding: 'utf-8' | 'cp437';
}

export function decodeNfoBytes(bytes: Uint8Array): NfoText {
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return { text: text.replace(/\r\n?/g, '\n'), encoding: 'utf-8' };
  } catch {
    // not UTF-8: code page 437
  }
  let out = '';
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b === 0x0d) {
      out += '\n';
      if (bytes[i + 1] === 0x0a) i++;
    } else if (b === 0x0a) out += '\n';
    else if (b === 0x09) out += '\t';
    else if (b === 0x00) continue;
    else if (b < 0x20) out += LOW[b];
    else if (b < 0x7f) out += String.fromCharCode(b);
    else if (b === 0x7f) out += '⌂';
    else out += HIGH[b - 0x80];
  }
  return { text: out, encoding: 'cp437' };
}
