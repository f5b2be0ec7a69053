import { describe, expect, it } from 'vitest';
import { CAMERA_RAW_EXTENSIONS, CAMERA_RAW_MIME_TYPES, extractCameraRawMetadata, matchesCameraRawExtension } from './camera-raw.logic';
import { fileExtensionUpper, fileStem, fontFamilyFor, isFontFileName } from '../font/font-face';

describe('camera-raw plugin', () => {
  it('matches raw names by their last extension', () => {
    expect([CAMERA_RAW_EXTENSIONS.length, CAMERA_RAW_MIME_TYPES.length]).toEqual([28, 23]);
    expect(matchesCameraRawExtension('DSC0001.ARW')).toBe(true);
    expect(matchesCameraRawExtension('raw')).toBe(false);
    expect(matchesCameraRawExtension('a.raw.jpg')).toBe(false);
  });

  it('maps the exiftool keys onto camera fields', () => {
    expect(
      extractCameraRawMetadata({
        Make: 'Canon',
        Model: 'EOS R5',
        FNumber: 2.8,
        FocalLength: 35,
        ISO: ' ',
        ISOSpeedRatings: 400,
        ImageWidth: 6000,
        ImageHeight: 4000,
        GPSLatitude: '1 N',
      }),
    ).toEqual({
      camera: 'Canon EOS R5',
      aperture: 'f/2.8',
      focalLength: '35mm',
      iso: '400',
      width: 6000,
      height: 4000,
      dimensions: '6000 × 4000',
    });
    expect(extractCameraRawMetadata({ Aperture: 'f/4', FocalLength: '50mm', Model: 'X100' })).toEqual({
      aperture: 'f/4',
      focalLength: '50mm',
      camera: 'X100',
    });
    expect(extractCameraRawMetadata({ ImageWidth: 6000 })).toEqual({});
    expect(extractCameraRawMetadata({ DateTimeOriginal: 'not a date' }).captured).toBeUndefined();
  });
});

describe('font preview names', () => {
  it('names faces after the path and heads the specimen with the stem', () => {
    expect(fontFamilyFor('font', '/f/Inter Bold.ttf')).toBe('font--f-Inter-Bold-ttf');
    expect([fileStem('Inter-Bold.ttf'), `${fileExtensionUpper('Inter-Bold.ttf')} Font File`]).toEqual(['Inter-Bold', 'TTF Font File']);
    expect(['a.WOFF2', 'b.otf'].every(isFontFileName)).toBe(true);
    expect(isFontFileName('ttf')).toBe(false);
  });
});
