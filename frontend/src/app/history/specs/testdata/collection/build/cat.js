export default { name: 'cat', description: 'Concatenate files', args: { name: 'file', isVariadic: true, template: 'filepaths' } };
